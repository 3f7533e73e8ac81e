# The dependencies of the browser build (emcmake cmake, see scripts/web/build).
# The compiled libraries come from scripts/web/build-deps (GS_WEB_DEPS is its
# prefix); the header-only ones are the system's own, seen through a folder of
# links so that nothing else of /usr/include reaches the compiler. The targets
# have the names the native build gets from find_package.

set(GS_WEB_DEPS "" CACHE PATH "prefix of the browser build's libraries (scripts/web/build-deps prints it)")
if(NOT EXISTS "${GS_WEB_DEPS}/.complete")
  message(FATAL_ERROR "GS_WEB_DEPS='${GS_WEB_DEPS}' is not a finished dependency build: run scripts/web/build-deps")
endif()

set(gs_system_headers ${CMAKE_BINARY_DIR}/system-headers)
file(MAKE_DIRECTORY ${gs_system_headers})
foreach(entry glm nlohmann CLI fmt)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${gs_system_headers}/${entry} SYMBOLIC)
endforeach()
# The glTF reader and the image decoder it uses: Debian ships their code in
# these headers; the native build links Debian's compiled copies.
foreach(entry tiny_gltf.h stb/stb_image.h stb/stb_image_write.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps")
  endif()
  get_filename_component(name ${entry} NAME)
  file(CREATE_LINK /usr/include/${entry} ${gs_system_headers}/${name} SYMBOLIC)
endforeach()

function(gs_web_interface name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${gs_system_headers})
endfunction()
gs_web_interface(glm::glm)
gs_web_interface(nlohmann_json::nlohmann_json)
gs_web_interface(CLI11::CLI11)
gs_web_interface(fmt::fmt)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

function(gs_web_static name file)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${GS_WEB_DEPS}/lib/${file})
  target_include_directories(${name} SYSTEM INTERFACE ${GS_WEB_DEPS}/include ${ARGN})
endfunction()
gs_web_static(SQLite::SQLite3 libsqlite3.a)
gs_web_static(ZLIB::ZLIB libz.a)
gs_web_static(gs_web_freetype libfreetype.a ${GS_WEB_DEPS}/include/freetype2)
target_link_libraries(gs_web_freetype INTERFACE ZLIB::ZLIB)
gs_web_static(SDL2::SDL2 libSDL2.a ${GS_WEB_DEPS}/include/SDL2)
gs_web_static(SDL2_ttf::SDL2_ttf libSDL2_ttf.a ${GS_WEB_DEPS}/include/SDL2)
target_link_libraries(SDL2_ttf::SDL2_ttf INTERFACE gs_web_freetype SDL2::SDL2)

# The glTF reader's and the image decoder's code, compiled once from those
# headers (the way Debian's notes for its glTF package describe).
file(WRITE ${CMAKE_BINARY_DIR}/gs_gltf.cpp.in
  "#define TINYGLTF_IMPLEMENTATION\n#define STB_IMAGE_IMPLEMENTATION\n#define STB_IMAGE_WRITE_IMPLEMENTATION\n#include <tiny_gltf.h>\n")
configure_file(${CMAKE_BINARY_DIR}/gs_gltf.cpp.in ${CMAKE_BINARY_DIR}/gs_gltf.cpp COPYONLY)
add_library(gs_gltf STATIC ${CMAKE_BINARY_DIR}/gs_gltf.cpp)
target_include_directories(gs_gltf SYSTEM PUBLIC ${gs_system_headers})
target_compile_options(gs_gltf PRIVATE -w -fexceptions)

add_library(gs_bullet INTERFACE)
target_include_directories(gs_bullet SYSTEM INTERFACE ${GS_WEB_DEPS}/include/bullet)
target_link_libraries(gs_bullet INTERFACE ${GS_WEB_DEPS}/lib/libbullet.a)
add_library(gs_recast INTERFACE)
target_include_directories(gs_recast SYSTEM INTERFACE ${GS_WEB_DEPS}/include/recastnavigation)
target_link_libraries(gs_recast INTERFACE ${GS_WEB_DEPS}/lib/librecast.a)

# emcc's link-time tools are node scripts that need Debian's shared node
# modules, which node 20 does not search by itself.
set(GS_NODE_PATH /usr/share/nodejs CACHE PATH "node modules for emcc's tools")
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env NODE_PATH=${GS_NODE_PATH}")

# The game library is linked whole (every component registers itself).
set(CMAKE_CXX_LINK_LIBRARY_USING_WHOLE_ARCHIVE "LINKER:--whole-archive" "<LINK_ITEM>" "LINKER:--no-whole-archive")
set(CMAKE_CXX_LINK_LIBRARY_USING_WHOLE_ARCHIVE_SUPPORTED TRUE)

# Exceptions are caught (the loader and the command line rely on it); libc++
# before 14 warns that its coroutines are experimental.
add_compile_options(-fexceptions -Wno-deprecated-experimental-coroutine -Wno-dollar-in-identifier-extension)
add_link_options(-fexceptions)

# The page's program: graveshift.js, graveshift.wasm and graveshift.data (the
# demo game and the font in the program's file system) next to index.html.
# The page creates a program with Graveshift({...}) and starts it with
# callMain([...]) as the command line would; the progress store lives in an
# IndexedDB-backed folder that the page mounts before the start.
function(gs_web_program target)
  set_target_properties(${target} PROPERTIES SUFFIX ".js")
  # SDL's audio and event code call these runtime functions; their names start
  # with a dollar sign, which is kept out of the build tool's command lines.
  file(WRITE ${CMAKE_BINARY_DIR}/library-funcs.json "[\"$autoResumeAudioContext\", \"$dynCall\"]\n")
  set(font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "${font} is missing: run scripts/install-deps (fonts-dejavu-core)")
  endif()
  target_link_options(${target} PRIVATE
    -sMODULARIZE=1 -sEXPORT_NAME=Graveshift -sINVOKE_RUN=0 -sEXIT_RUNTIME=0
    -sENVIRONMENT=web,node
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=67108864 -sTOTAL_STACK=2097152
    -sFORCE_FILESYSTEM=1 -lidbfs.js
    "-sEXPORTED_RUNTIME_METHODS=['callMain','FS','ENV','ccall']"
    -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
    "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_BINARY_DIR}/library-funcs.json"
    "SHELL:--preload-file ${CMAKE_SOURCE_DIR}/games/demo@/games/demo"
    "SHELL:--preload-file ${font}@${font}")
  # The packed files are made at link time: a change of any of them links again.
  file(GLOB_RECURSE game_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/games/demo/*)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${game_files})
endfunction()
