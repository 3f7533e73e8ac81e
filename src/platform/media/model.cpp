/*
 * Turns the bytes of a binary glTF file into a Model in the engine's axes, and turns a Model's
 * clips into poses and matrices. Loading goes from splitting the container through checks on the
 * JSON to the glTF reader, then through conversion stages that fill one Model; later stages check
 * their indices against what earlier ones filled, so their order is fixed. A failed check throws
 * ModelError, so a caller gets a whole model or none. For playback, a vector of NodePose indexed
 * like the nodes is sampled from clips, blended and multiplied out along the node tree.
 * ModelLibrary shares loaded models by file identity.
 */
#include "platform/media/model.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <tiny_gltf.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include <sys/stat.h>

namespace gs {

namespace {

// Throws and does not return, so the code after a failed check may rely on the condition it
// tested. The message starts with the name the caller gave for the file.
[[noreturn]] void fail(const std::string& file, const std::string& what) {
    throw ModelError(fmt::format("{}: {}", file, what));
}

// --- The engine's axes ------------------------------------------------------------
// glTF is right-handed with +z the model's front and +x its left; the engine is
// left-handed with +x to the right. Mirroring x is the whole conversion.

glm::vec3 to_engine_axes(glm::vec3 v) { return {-v.x, v.y, v.z}; }
// A rotation's axis behaves differently from a point under a mirror: its x part stays and y and z
// change sign. A quarter turn about y, (0.707, 0, 0.707, 0) in w, x, y, z, becomes (0.707, 0,
// -0.707, 0), the same turn the other way.
glm::quat to_engine_axes(glm::quat q) { return {q.w, q.x, -q.y, -q.z}; }  // glm::quat(w, x, y, z)
// The right-hand s takes an engine point back to glTF's axes, m acts there, and the left-hand s
// brings the result over again. As s is its own inverse, (s A s)(s B s) = s A B s, so converted
// matrices can be multiplied with each other as the originals could.
glm::mat4 to_engine_axes(const glm::mat4& m) {
    const glm::mat4 s = glm::scale(glm::mat4(1.f), glm::vec3(-1.f, 1.f, 1.f));
    return s * m * s;
}
// Mirroring turns every triangle over: swap two corners to keep its front.
void keep_winding(std::vector<std::uint32_t>& indices) {
    // The triangle 0, 1, 2 becomes 0, 2, 1. An incomplete triangle at the end would be left alone,
    // but convert_meshes refuses such lists before calling this.
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) std::swap(indices[i + 1], indices[i + 2]);
}

// --- The container and what the glTF reader itself relies on --------------------
// The reader takes buffer views and image views on trust while it loads, so
// those are checked here, on the JSON, before it sees the file.

struct Glb {
    std::string json;
    // Points into the bytes given to split_glb, so those must outlive this struct. It stays null,
    // with a size of 0, when no binary chunk was found.
    const std::uint8_t* bin = nullptr;
    std::size_t bin_size = 0;
};

// Copies the bytes because p need not be aligned for a 32-bit read. The caller makes sure that 4
// bytes can be read there.
std::uint32_t read_u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian hosts only, as glTF's
}

// Walks the chunks behind the 12-byte header, each made of 4 bytes of length, 4 bytes of kind and
// the body. It keeps the first JSON chunk and the first binary chunk after it, and steps over the
// rest.
Glb split_glb(const std::uint8_t* data, std::size_t size, const std::string& file) {
    // The size is tested first, so that the comparison and the two header reads below stay within
    // the data.
    if (size < 12 || std::memcmp(data, "glTF", 4) != 0) fail(file, "not a binary glTF file (.glb): the header is missing");
    if (read_u32(data + 4) != 2) fail(file, fmt::format("glTF version {} (only version 2 is read)", read_u32(data + 4)));
    const std::size_t total = read_u32(data + 8);
    // The header may give fewer bytes than the file has; the rest is then ignored, as the walk
    // below is bounded by total. A total below 20 leaves no room for a chunk and ends as a missing
    // JSON chunk.
    if (total > size) fail(file, fmt::format("the header says {} bytes, the file has {}", total, size));
    Glb out;
    std::size_t at = 12;
    bool have_json = false;
    // Room for the 8 bytes of a chunk header also means that total - at - 8 below cannot wrap
    // around. A tail shorter than that is ignored.
    while (at + 8 <= total) {
        const std::size_t len = read_u32(data + at);
        const std::uint32_t kind = read_u32(data + at + 4);
        // The length is compared with what is left instead of being added to at, which could
        // overflow. With total 100 and at 12 there are 80 bytes left, so a length of 80 passes and
        // 81 fails.
        if (len > total - at - 8) fail(file, fmt::format("a chunk at byte {} runs past the end of the file", at));
        const std::uint8_t* body = data + at + 8;
        // The text is copied out, while the binary chunk is only pointed at. A binary chunk that
        // comes before the JSON does not count.
        if (kind == 0x4E4F534Au && !have_json) {
            out.json.assign(reinterpret_cast<const char*>(body), len);
            have_json = true;
        } else if (kind == 0x004E4942u && have_json && !out.bin) {
            out.bin = body;
            out.bin_size = len;
        }
        // Moves on by at least 8 bytes even for an empty chunk, so the loop ends.
        at += 8 + len;
    }
    if (!have_json) fail(file, "the file has no JSON chunk");
    return out;
}

// Accepts an integer from 0 to count - 1. Callers pass a null value for a missing key, which is no
// integer and so fails here too, and with a count of 0 no index passes.
std::size_t index_of(const nlohmann::json& v, std::size_t count, const std::string& file, const std::string& where) {
    if (!v.is_number_integer() || v.get<long long>() < 0 || static_cast<unsigned long long>(v.get<long long>()) >= count)
        fail(file, fmt::format("{} is {}, but there are only {}", where, v.dump(), count));
    return static_cast<std::size_t>(v.get<long long>());
}

// A missing key gives the fallback, but a key that is present has to hold an integer of 0 or more:
// a fraction or a string is refused, not replaced by the fallback.
std::size_t size_of(const nlohmann::json& obj, const char* key, std::size_t fallback, const std::string& file,
                    const std::string& where) {
    if (!obj.contains(key)) return fallback;
    const auto& v = obj[key];
    if (!v.is_number_integer() || v.get<long long>() < 0) fail(file, fmt::format("{}.{} is not a size: {}", where, key, v.dump()));
    return static_cast<std::size_t>(v.get<long long>());
}

// Works on its own parse of the JSON and keeps nothing from it; the outcome is that it returns or
// throws. The reader later parses the same bytes again.
void precheck(const Glb& glb, const std::string& file) {
    // The false turns the parser's exceptions off, so broken text gives a discarded value, which
    // the next line reports as a ModelError like the other failures.
    nlohmann::json j = nlohmann::json::parse(glb.json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) fail(file, "the JSON chunk is not valid JSON");
    // A missing list counts as an empty one, so its loop does not run and an index into it fails.
    // The empty array is static because a reference to it is returned.
    auto list = [&](const char* key) -> const nlohmann::json& {
        static const nlohmann::json empty = nlohmann::json::array();
        if (!j.contains(key)) return empty;
        if (!j[key].is_array()) fail(file, fmt::format("\"{}\" is not a list", key));
        return j[key];
    };
    // An absent or empty list passes. Anything else fails, including a value that is not a list,
    // since a required extension may change how the rest has to be read.
    if (j.contains("extensionsRequired") && !(j["extensionsRequired"].is_array() && j["extensionsRequired"].empty()))
        fail(file, fmt::format("the file requires extensions that are not read: {}", j["extensionsRequired"].dump()));

    const auto& buffers = list("buffers");
    std::vector<std::size_t> buffer_len;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const auto& b = buffers[i];
        const std::string where = fmt::format("buffer {}", i);
        if (!b.is_object()) fail(file, where + " is not an object");
        // In a binary glTF file the buffer without a uri stands for the binary chunk, which is the
        // one source of data accepted here.
        if (b.contains("uri")) fail(file, where + " names an outside file or data address: only the file's own binary chunk is read");
        // From here on buffer_len holds at most one length, so a view's buffer index can only be
        // 0.
        if (i > 0) fail(file, "the file has more than one buffer: only the binary chunk is read");
        const std::size_t len = size_of(b, "byteLength", 0, file, where);
        // The chunk may be longer than the buffer says, for instance through padding. The stated
        // length, not the chunk's, then bounds the views below.
        if (len > glb.bin_size)
            fail(file, fmt::format("{} says {} bytes, the binary chunk has {}", where, len, glb.bin_size));
        buffer_len.push_back(len);
    }
    const auto& views = list("bufferViews");
    for (std::size_t i = 0; i < views.size(); ++i) {
        const auto& v = views[i];
        const std::string where = fmt::format("buffer view {}", i);
        if (!v.is_object()) fail(file, where + " is not an object");
        const std::size_t b = index_of(v.value("buffer", nlohmann::json()), buffer_len.size(), file, where + "'s buffer");
        const std::size_t off = size_of(v, "byteOffset", 0, file, where);
        const std::size_t len = size_of(v, "byteLength", 0, file, where);
        // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids the
        // sum off + len, which could overflow. In a buffer of 100 bytes, a view at 90 may have 10
        // bytes but not 11.
        if (off > buffer_len[b] || len > buffer_len[b] - off)
            fail(file, fmt::format("{} covers bytes {}..{}, past the end of buffer {} ({} bytes)", where, off, off + len, b,
                                   buffer_len[b]));
    }
    const auto& images = list("images");
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& im = images[i];
        const std::string where = fmt::format("image {}", i);
        if (!im.is_object()) fail(file, where + " is not an object");
        if (im.contains("uri")) fail(file, where + " names an outside file or data address: pictures must sit in the file");
        // The index itself is not needed; the call is made for its check, which also refuses an
        // image that names no buffer view.
        index_of(im.value("bufferView", nlohmann::json()), views.size(), file, where + "'s buffer view");
    }
    const auto& accessors = list("accessors");
    const auto& meshes = list("meshes");
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        if (!meshes[m].is_object() || !meshes[m].contains("primitives") || !meshes[m]["primitives"].is_array())
            fail(file, fmt::format("mesh {} has no list of primitives", m));
        const auto& prims = meshes[m]["primitives"];
        for (std::size_t p = 0; p < prims.size(); ++p) {
            const std::string where = fmt::format("mesh {} primitive {}", m, p);
            if (!prims[p].is_object()) fail(file, where + " is not an object");
            if (prims[p].contains("extensions")) fail(file, where + " uses extensions that are not read");
            if (prims[p].contains("targets")) fail(file, where + " has morph targets, which are not read");
            // Indices are optional, so they are checked only when present. Whether the accessor's
            // data fits its view is left to Reader::view, after loading.
            if (prims[p].contains("indices")) index_of(prims[p]["indices"], accessors.size(), file, where + "'s indices");
        }
    }
}

// The glTF reader calls this for a picture in the file. It reports trouble by adding to err and
// returning false, and load_model_bytes turns that text into a ModelError. On success the image
// holds 8-bit pixels of 4 channels, as convert_images_and_materials demands.
bool decode_image(tinygltf::Image* image, const int index, std::string* err, std::string*, int, int,
                  const unsigned char* bytes, int size, void*) {
    int w = 0, h = 0, comp = 0;
    // Reads the size from the picture's header alone, so that one with too many pixels is refused
    // before memory is taken for them.
    if (!stbi_info_from_memory(bytes, size, &w, &h, &comp)) {
        *err += fmt::format("image {} is not a picture that can be read", index);
        return false;
    }
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
        *err += fmt::format("image {} is {} x {} pixels (at most {} a side)", index, w, h, kMaxImageSide);
        return false;
    }
    // The last argument asks for 4 channels whatever the picture has. comp still receives the
    // picture's own number, which is why 4 and not comp is stored below.
    unsigned char* px = stbi_load_from_memory(bytes, size, &w, &h, &comp, 4);
    if (!px) {
        *err += fmt::format("image {} cannot be decoded: {}", index, stbi_failure_reason());
        return false;
    }
    image->width = w;
    image->height = h;
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    // The sides are widened before they are multiplied, so the product is not formed in int. The
    // pixels are copied because px belongs to stb_image and is released on the next line.
    image->image.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(px);
    return true;
}

// A model never makes the program read another file.
bool no_file_exists(const std::string&, void*) { return false; }
// Gives the path back unchanged, with no home directory or variables filled in.
std::string keep_path(const std::string& p, void*) { return p; }
// The text put into err becomes part of the message that load_model_bytes throws.
bool no_read(std::vector<unsigned char>*, std::string* err, const std::string& name, void*) {
    *err += "outside files are not read (" + name + ")";
    return false;
}
bool no_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    *err += "models are not written";
    return false;
}

// --- Reading accessors, every range checked ---------------------------------------

class Reader {
public:
    // Keeps a reference to the model but its own copy of the file name, so the model must outlive
    // the Reader.
    Reader(const tinygltf::Model& m, std::string file) : m_(m), file_(std::move(file)) {}

    // The sign is tested before the cast, since -1, which the reader uses for an absent index,
    // would turn into a huge number.
    const tinygltf::Accessor& accessor(int index, const std::string& where) const {
        if (index < 0 || static_cast<std::size_t>(index) >= m_.accessors.size())
            fail(file_, fmt::format("{} names accessor {}, but there are only {}", where, index, m_.accessors.size()));
        return m_.accessors[static_cast<std::size_t>(index)];
    }

    // The bytes of element i, component c, of a checked accessor.
    struct View {
        // Points into the model's buffer, so a View is good as long as the model and that buffer
        // stay as they are.
        const std::uint8_t* base = nullptr;
        // stride is the distance in bytes from one element to the next. It is larger than
        // components * component_size where several attributes are interleaved.
        std::size_t stride = 0, count = 0, components = 0, component_size = 0;
        int component_type = 0;
        bool normalized = false;
    };

    // Follows the accessor to its buffer view and on to the buffer, checking each step. For the
    // View it returns, component() stays inside the buffer for any i below count and c below
    // components. The two lists name what the caller can handle; another type is an error and is
    // not converted.
    View view(int index, const std::string& where, std::initializer_list<int> types, std::initializer_list<int> component_types) const {
        const tinygltf::Accessor& a = accessor(index, where);
        const std::string name = fmt::format("accessor {} ({})", index, where);
        if (a.sparse.isSparse) fail(file_, name + " is sparse, which is not read");
        if (std::find(types.begin(), types.end(), a.type) == types.end())
            fail(file_, fmt::format("{} has the wrong type ({})", name, type_name(a.type)));
        if (std::find(component_types.begin(), component_types.end(), a.componentType) == component_types.end())
            fail(file_, fmt::format("{} has the wrong component type ({})", name, a.componentType));
        if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= m_.bufferViews.size())
            fail(file_, fmt::format("{} names buffer view {}, but there are only {}", name, a.bufferView, m_.bufferViews.size()));
        const tinygltf::BufferView& bv = m_.bufferViews[static_cast<std::size_t>(a.bufferView)];
        if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= m_.buffers.size())
            fail(file_, fmt::format("buffer view {} names buffer {}, but there are only {}", a.bufferView, bv.buffer, m_.buffers.size()));
        const auto& buf = m_.buffers[static_cast<std::size_t>(bv.buffer)].data;
        // precheck compared the views with the length stated in the JSON; this compares them with
        // the bytes the reader really holds.
        if (bv.byteOffset > buf.size() || bv.byteLength > buf.size() - bv.byteOffset)
            fail(file_, fmt::format("buffer view {} covers bytes {}..{}, past the end of its buffer ({} bytes)", a.bufferView,
                                    bv.byteOffset, bv.byteOffset + bv.byteLength, buf.size()));
        View v;
        v.components = static_cast<std::size_t>(tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type)));
        v.component_size = static_cast<std::size_t>(tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType)));
        const std::size_t element = v.components * v.component_size;
        // A stride of 0 means that the elements are packed: three floats then follow one another
        // every 12 bytes.
        v.stride = bv.byteStride ? bv.byteStride : element;
        if (v.stride < element) fail(file_, fmt::format("buffer view {} has a stride of {} bytes, below its elements' {}", a.bufferView, v.stride, element));
        v.count = a.count;
        // Refusing empty accessors keeps count - 1 below from wrapping, and lets callers use the
        // first and last element without asking.
        if (v.count == 0) fail(file_, name + " is empty");
        if (a.byteOffset > bv.byteLength)
            fail(file_, fmt::format("{} starts at byte {}, past the end of buffer view {} ({} bytes)", name, a.byteOffset, a.bufferView, bv.byteLength));
        // For 3 floats (12 bytes) at a stride of 16, in a view of 100 bytes from byte 4, room is
        // 96 and (96 - 12) / 16 = 5. So count - 1 may be 5: six elements fit, and the last ends at
        // 5 * 16 + 12 = 92.
        const std::size_t room = bv.byteLength - a.byteOffset;
        // (count - 1) * stride + element <= room, without overflow.
        if (element > room || (v.count - 1) > (room - element) / v.stride)
            fail(file_, fmt::format("{} reads {} elements of {} bytes from byte {}, past the end of buffer view {} ({} bytes)", name,
                                    v.count, element, a.byteOffset, a.bufferView, bv.byteLength));
        // The accessor's offset counts from the start of its view, and the view's from the start
        // of the buffer.
        v.base = buf.data() + bv.byteOffset + a.byteOffset;
        v.component_type = a.componentType;
        v.normalized = a.normalized;
        return v;
    }

    // Does no checks of its own: v has to come from view(), with i and c in range. Values are
    // copied out because they need not be aligned. A double holds a 32-bit integer exactly, so
    // integers() can cast the result back without loss.
    static double component(const View& v, std::size_t i, std::size_t c) {
        const std::uint8_t* p = v.base + i * v.stride + c * v.component_size;
        switch (v.component_type) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                float f;
                std::memcpy(&f, p, 4);
                return f;
            }
            // A normalised byte maps 0..255 to 0..1, so 255 gives 1.0 and 51 gives 0.2; otherwise
            // the number is returned as it is.
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return v.normalized ? *p / 255.0 : *p;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t s;
                std::memcpy(&s, p, 2);
                return v.normalized ? s / 65535.0 : s;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                std::uint32_t u;
                std::memcpy(&u, p, 4);
                return u;
            }
            default: return 0.0;
        }
    }

    // Widens each element to four floats, with 0 for components it does not have, so callers with
    // 1, 2, 3 or 4 components share one result type. A NaN, an infinity or a magnitude above 1e7
    // is refused here, so later arithmetic starts from finite numbers.
    std::vector<glm::vec4> floats(int index, const std::string& where, std::initializer_list<int> types,
                                  std::initializer_list<int> component_types = {TINYGLTF_COMPONENT_TYPE_FLOAT}) const {
        const View v = view(index, where, types, component_types);
        std::vector<glm::vec4> out(v.count, glm::vec4(0.f));
        for (std::size_t i = 0; i < v.count; ++i)
            for (std::size_t c = 0; c < v.components && c < 4; ++c) {
                const double d = component(v, i, c);
                if (!std::isfinite(d) || std::abs(d) > 1e7)
                    fail(file_, fmt::format("accessor {} ({}) holds a number out of range at element {}", index, where, i));
                out[i][static_cast<int>(c)] = static_cast<float>(d);
            }
        return out;
    }

    // Returns one flat list of count * components numbers: joint sets of 4 for 10 vertices give 40
    // entries, with vertex v starting at v * 4.
    std::vector<std::uint32_t> integers(int index, const std::string& where, std::initializer_list<int> types) const {
        const View v = view(index, where, types,
                            {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                             TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT});
        // component() would scale normalised numbers down to 0..1, and the cast would then make
        // nearly all of them 0.
        if (v.normalized) fail(file_, fmt::format("accessor {} ({}) is normalised, but holds indices", index, where));
        std::vector<std::uint32_t> out;
        out.reserve(v.count * v.components);
        for (std::size_t i = 0; i < v.count; ++i)
            for (std::size_t c = 0; c < v.components; ++c) out.push_back(static_cast<std::uint32_t>(component(v, i, c)));
        return out;
    }

    [[nodiscard]] const std::string& file() const { return file_; }

private:
    static std::string type_name(int type) {
        switch (type) {
            case TINYGLTF_TYPE_SCALAR: return "SCALAR";
            case TINYGLTF_TYPE_VEC2: return "VEC2";
            case TINYGLTF_TYPE_VEC3: return "VEC3";
            case TINYGLTF_TYPE_VEC4: return "VEC4";
            case TINYGLTF_TYPE_MAT4: return "MAT4";
            default: return std::to_string(type);
        }
    }
    const tinygltf::Model& m_;
    std::string file_;
};

// An empty vector means that the file left the property out and gives the fallback; any other
// length than 3 is an error. The limit of 1e7 is the one used for accessor data.
glm::vec3 finite3(const std::vector<double>& v, glm::vec3 fallback, const std::string& file, const std::string& where) {
    if (v.empty()) return fallback;
    if (v.size() != 3) fail(file, where + " does not have 3 numbers");
    for (double d : v)
        if (!std::isfinite(d) || std::abs(d) > 1e7) fail(file, where + " holds a number out of range");
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// Nodes keep their index from the file, so the indices in skins, meshes and animation channels
// still hold. The first pass reads each node's placement, the second links parents and children,
// and the rest proves that there is no cycle and lays out node_order.
void convert_nodes(const tinygltf::Model& g, Model& out) {
    const std::string& file = out.file;
    out.nodes.resize(g.nodes.size());
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const tinygltf::Node& n = g.nodes[i];
        ModelNode& node = out.nodes[i];
        const std::string where = fmt::format("node {}", i);
        node.name = n.name;
        if (n.mesh >= 0 && static_cast<std::size_t>(n.mesh) >= g.meshes.size())
            fail(file, fmt::format("{} shows mesh {}, but there are only {}", where, n.mesh, g.meshes.size()));
        if (n.skin >= 0 && static_cast<std::size_t>(n.skin) >= g.skins.size())
            fail(file, fmt::format("{} has skin {}, but there are only {}", where, n.skin, g.skins.size()));
        // A negative index means no mesh or no skin. It passes the checks above and is stored as
        // it is.
        node.mesh = n.mesh;
        node.skin = n.skin;
        if (!n.matrix.empty()) {
            if (n.matrix.size() != 16) fail(file, where + "'s matrix does not have 16 numbers");
            glm::mat4 m;
            for (int c = 0; c < 16; ++c) {
                const double d = n.matrix[static_cast<std::size_t>(c)];
                if (!std::isfinite(d) || std::abs(d) > 1e7) fail(file, where + "'s matrix holds a number out of range");
                // The 16 numbers come column by column, as glm stores them: number 12 goes to
                // m[3][0], the x of the translation.
                m[c / 4][c % 4] = static_cast<float>(d);
            }
            glm::vec3 skew;
            glm::vec4 persp;
            // A node is stored as separate translation, rotation and scale because channels
            // replace these one by one, so a matrix has to be taken apart here.
            if (!glm::decompose(m, node.scale, node.rotation, node.translation, skew, persp))
                fail(file, where + "'s matrix is not a placement");
        } else {
            node.translation = finite3(n.translation, glm::vec3(0.f), file, where + "'s translation");
            node.scale = finite3(n.scale, glm::vec3(1.f), file, where + "'s scale");
            if (!n.rotation.empty()) {
                if (n.rotation.size() != 4) fail(file, where + "'s rotation does not have 4 numbers");
                for (double d : n.rotation)
                    if (!std::isfinite(d) || std::abs(d) > 2.0) fail(file, where + "'s rotation holds a number out of range");
                // glTF gives x, y, z, w while this constructor wants w first: 0, 0, 0, 1 is the
                // rotation that turns nothing.
                node.rotation = glm::quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                                          static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2]));
                const float len = glm::length(node.rotation);
                // Tested before the division, which would otherwise fill the rotation with NaN. A
                // rotation slightly off unit length is brought back to it.
                if (len < 1e-3f) fail(file, where + "'s rotation is not a rotation (zero length)");
                node.rotation /= len;
            }
        }
        // Done after both branches, so a matrix and separate parts are mirrored alike. The scale
        // stays as it is, because mirroring x twice cancels out in a scale along the axes.
        node.translation = to_engine_axes(node.translation);
        node.rotation = to_engine_axes(node.rotation);
    }
    // Children: every index in range, one parent each, no cycle.
    for (std::size_t i = 0; i < g.nodes.size(); ++i)
        for (int c : g.nodes[i].children) {
            if (c < 0 || static_cast<std::size_t>(c) >= g.nodes.size())
                fail(file, fmt::format("node {} has child {}, but there are only {} nodes", i, c, g.nodes.size()));
            ModelNode& child = out.nodes[static_cast<std::size_t>(c)];
            // A parent already set means that the node was listed before, by another node or twice
            // by the same one.
            if (child.parent >= 0 || static_cast<std::size_t>(c) == i)
                fail(file, fmt::format("node {} is the child of more than one node (or of itself)", c));
            child.parent = static_cast<int>(i);
            out.nodes[i].children.push_back(c);
        }
    // Climbs from each node towards its root. Among 3 nodes a proper chain has at most 2 steps, so
    // a fourth step proves a loop. The nodes of a loop have no root, would be absent from
    // node_order and would get no matrix.
    for (std::size_t i = 0; i < out.nodes.size(); ++i) {
        std::size_t steps = 0;
        for (int p = out.nodes[i].parent; p >= 0; p = out.nodes[static_cast<std::size_t>(p)].parent)
            if (++steps > out.nodes.size()) fail(file, fmt::format("node {} is its own ancestor", i));
    }
    // Roots first, then each node after its parent.
    for (std::size_t i = 0; i < out.nodes.size(); ++i)
        if (out.nodes[i].parent < 0) out.node_order.push_back(static_cast<int>(i));
    // The list grows while it is walked, which is why it is walked by index: push_back may move
    // its storage. A root 0 with children 2 and 1, where 2 has child 3, gives 0, 2, 1, 3.
    for (std::size_t k = 0; k < out.node_order.size(); ++k)
        for (int c : out.nodes[static_cast<std::size_t>(out.node_order[k])].children) out.node_order.push_back(c);
}

// Images come first, because a material's image index is checked against the images already
// copied.
void convert_images_and_materials(const tinygltf::Model& g, Model& out) {
    const std::string& file = out.file;
    for (std::size_t i = 0; i < g.images.size(); ++i) {
        const tinygltf::Image& im = g.images[i];
        // Negative sides count as 0, so that they do not become huge when cast. The test below
        // then makes sure that the pixel data matches the stated size exactly, 4 bytes a pixel.
        const std::size_t want = static_cast<std::size_t>(std::max(im.width, 0)) * static_cast<std::size_t>(std::max(im.height, 0)) * 4;
        if (im.width <= 0 || im.height <= 0 || im.component != 4 || im.bits != 8 || im.image.size() != want)
            fail(file, fmt::format("image {} was not decoded", i));
        out.images.push_back({im.name, im.width, im.height, im.image});
    }
    for (std::size_t i = 0; i < g.materials.size(); ++i) {
        const tinygltf::Material& gm = g.materials[i];
        ModelMaterial m;
        m.name = gm.name;
        const auto& f = gm.pbrMetallicRoughness.baseColorFactor;
        // With any other number of entries the material keeps ModelMaterial's default colour.
        if (f.size() == 4) {
            for (int c = 0; c < 4; ++c) {
                const double d = f[static_cast<std::size_t>(c)];
                // clamp would let a NaN through, so it is refused first. Finite values outside
                // 0..1 are pulled in: 1.5 becomes 1.
                if (!std::isfinite(d)) fail(file, fmt::format("material {}'s base colour holds a number out of range", i));
                m.base_color[c] = static_cast<float>(std::clamp(d, 0.0, 1.0));
            }
        }
        if (gm.emissiveFactor.size() == 3)
            m.emissive = glm::clamp(finite3(gm.emissiveFactor, glm::vec3(0.f), file, fmt::format("material {}'s emission", i)),
                                    glm::vec3(0.f), glm::vec3(1.f));
        const int t = gm.pbrMetallicRoughness.baseColorTexture.index;
        if (t >= 0) {
            if (static_cast<std::size_t>(t) >= g.textures.size())
                fail(file, fmt::format("material {} uses texture {}, but there are only {}", i, t, g.textures.size()));
            // A material names a texture and the texture names an image. The texture step is
            // resolved here, so the material holds the image's index directly.
            const int src = g.textures[static_cast<std::size_t>(t)].source;
            if (src < 0 || static_cast<std::size_t>(src) >= out.images.size())
                fail(file, fmt::format("texture {} shows image {}, but there are only {}", t, src, out.images.size()));
            m.image = src;
        }
        out.materials.push_back(std::move(m));
    }
}

// Needs the converted nodes to check the joints. In the result, joints and inverse_bind have the
// same length, and entry k of one belongs to entry k of the other.
void convert_skins(const tinygltf::Model& g, const Reader& r, Model& out) {
    const std::string& file = out.file;
    for (std::size_t i = 0; i < g.skins.size(); ++i) {
        const tinygltf::Skin& gs = g.skins[i];
        ModelSkin s;
        s.name = gs.name;
        if (gs.joints.empty()) fail(file, fmt::format("skin {} has no joints", i));
        if (gs.joints.size() > kMaxModelJoints) fail(file, fmt::format("skin {} has {} joints (at most {})", i, gs.joints.size(), kMaxModelJoints));
        for (int j : gs.joints) {
            if (j < 0 || static_cast<std::size_t>(j) >= out.nodes.size())
                fail(file, fmt::format("skin {} names joint node {}, but there are only {} nodes", i, j, out.nodes.size()));
            s.joints.push_back(j);
        }
        if (gs.inverseBindMatrices >= 0) {
            const Reader::View v = r.view(gs.inverseBindMatrices, fmt::format("skin {}'s inverse bind matrices", i),
                                          {TINYGLTF_TYPE_MAT4}, {TINYGLTF_COMPONENT_TYPE_FLOAT});
            // More matrices than joints are accepted, and the extra ones are not read.
            if (v.count < s.joints.size())
                fail(file, fmt::format("skin {} has {} joints but {} inverse bind matrices", i, s.joints.size(), v.count));
            for (std::size_t k = 0; k < s.joints.size(); ++k) {
                glm::mat4 m;
                for (int c = 0; c < 16; ++c) {
                    const double d = Reader::component(v, k, static_cast<std::size_t>(c));
                    if (!std::isfinite(d) || std::abs(d) > 1e7) fail(file, fmt::format("skin {}'s inverse bind matrix {} holds a number out of range", i, k));
                    m[c / 4][c % 4] = static_cast<float>(d);
                }
                // Mirrored on both sides like the node placements, so that a joint's matrix times
                // its inverse bind matrix gives the mirrored form of the file's own product.
                s.inverse_bind.push_back(to_engine_axes(m));
            }
        } else {
            // Without matrices in the file glTF takes the identity for each joint, which mirroring
            // would not change.
            s.inverse_bind.assign(s.joints.size(), glm::mat4(1.f));
        }
        out.skins.push_back(std::move(s));
    }
}

// Needs the nodes, skins and materials converted before it. Each primitive becomes parallel arrays
// in the engine's axes, with an entry per vertex, plus triangle indices checked against the vertex
// count; the bounds cover the primitives of a mesh together.
void convert_meshes(const tinygltf::Model& g, const Reader& r, Model& out) {
    const std::string& file = out.file;
    for (std::size_t mi = 0; mi < g.meshes.size(); ++mi) {
        const tinygltf::Mesh& gm = g.meshes[mi];
        ModelMesh mesh;
        mesh.name = gm.name.empty() ? fmt::format("mesh{}", mi) : gm.name;
        // The first node in file order that shows the mesh gives it its place and skin. If nodes 3
        // and 7 both show it, node 3 is taken. If none does, both fields keep their defaults.
        for (std::size_t i = 0; i < out.nodes.size(); ++i)
            if (out.nodes[i].mesh == static_cast<int>(mi)) {
                mesh.node = static_cast<int>(i);
                mesh.skin = out.nodes[i].skin;
                break;
            }
        const std::size_t joint_count = mesh.skin >= 0 ? out.skins[static_cast<std::size_t>(mesh.skin)].joints.size() : 0;
        // Declared outside the loop over primitives, so the bounds start from the mesh's first
        // vertex and then grow across its primitives. Starting from a default box instead would
        // wrongly pull that box's corners in.
        bool first = true;
        for (std::size_t pi = 0; pi < gm.primitives.size(); ++pi) {
            const tinygltf::Primitive& gp = gm.primitives[pi];
            const std::string where = fmt::format("mesh {} primitive {}", mi, pi);
            // The reader leaves the mode at -1 when the file does not give one, and glTF's default
            // is triangles.
            if (gp.mode != TINYGLTF_MODE_TRIANGLES && gp.mode != -1)
                fail(file, fmt::format("{} draws mode {} (only triangles are read)", where, gp.mode));
            ModelPrimitive p;
            // Gives the attribute's accessor index, or -1 if the primitive does not have it.
            auto attr = [&](const char* name) {
                auto it = gp.attributes.find(name);
                return it == gp.attributes.end() ? -1 : it->second;
            };
            const int pos = attr("POSITION");
            if (pos < 0) fail(file, where + " has no POSITION");
            for (const glm::vec4& v : r.floats(pos, where + " POSITION", {TINYGLTF_TYPE_VEC3}))
                p.positions.push_back(to_engine_axes(glm::vec3(v)));
            const std::size_t n = p.positions.size();
            // The attributes are matched up by vertex index, so a list of another length would
            // leave some vertices without a value or have values for none.
            auto same_count = [&](std::size_t got, const char* name) {
                if (got != n) fail(file, fmt::format("{} has {} {} for {} positions", where, got, name, n));
            };
            if (const int a = attr("NORMAL"); a >= 0) {
                // Mirroring x acts on a normal just as on a position, and leaves its length alone.
                for (const glm::vec4& v : r.floats(a, where + " NORMAL", {TINYGLTF_TYPE_VEC3}))
                    p.normals.push_back(to_engine_axes(glm::vec3(v)));
                same_count(p.normals.size(), "normals");
            }
            if (const int a = attr("TEXCOORD_0"); a >= 0) {
                for (const glm::vec4& v : r.floats(a, where + " TEXCOORD_0", {TINYGLTF_TYPE_VEC2},
                                                   {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                                    TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT}))
                    p.uvs.emplace_back(v.x, v.y);
                same_count(p.uvs.size(), "texture coordinates");
            }
            const int ja = attr("JOINTS_0"), wa = attr("WEIGHTS_0");
            // One is useless without the other: the weights say how much of each joint to take.
            if ((ja >= 0) != (wa >= 0)) fail(file, where + " has JOINTS_0 without WEIGHTS_0 or the other way round");
            if (ja >= 0) {
                if (mesh.skin < 0) fail(file, where + " has joints, but no node shows it with a skin");
                const auto js = r.integers(ja, where + " JOINTS_0", {TINYGLTF_TYPE_VEC4});
                // integers() returns a flat list, four entries to a vertex, while floats() returns
                // one vec4 to a vertex; hence the division here and none for the weights.
                same_count(js.size() / 4, "joint sets");
                const auto ws = r.floats(wa, where + " WEIGHTS_0", {TINYGLTF_TYPE_VEC4},
                                         {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                          TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT});
                same_count(ws.size(), "weight sets");
                for (std::size_t v = 0; v < n; ++v) {
                    glm::u16vec4 jv;
                    glm::vec4 w = ws[v];
                    for (int c = 0; c < 4; ++c) {
                        const std::uint32_t j = js[v * 4 + static_cast<std::size_t>(c)];
                        if (w[c] < 0.f) fail(file, fmt::format("{} vertex {} has a negative weight", where, v));
                        // A joint counts only where its weight is above 0. In a skin of 4 joints,
                        // joints 2, 9, 0, 0 with weights 1, 0, 0, 0 are accepted, and the unused 9
                        // is stored as 0, so that each stored joint lies within the skin.
                        if (w[c] > 0.f && j >= joint_count)
                            fail(file, fmt::format("{} vertex {} names joint {}, but its skin has {}", where, v, j, joint_count));
                        jv[c] = static_cast<std::uint16_t>(w[c] > 0.f ? j : 0);
                    }
                    const float sum = w.x + w.y + w.z + w.w;
                    // Guards the division below, which makes the weights add up to 1: 2, 1, 1, 0
                    // becomes 0.5, 0.25, 0.25, 0.
                    if (sum <= 1e-6f) fail(file, fmt::format("{} vertex {} has no weight", where, v));
                    p.joints.push_back(jv);
                    p.weights.push_back(w / sum);
                }
            }
            if (gp.indices >= 0) {
                p.indices = r.integers(gp.indices, where + " indices", {TINYGLTF_TYPE_SCALAR});
            } else {
                // Without an index list the vertices form triangles in the order they come, so the
                // list is 0, 1, 2 and so on. The checks and the winding below then work the same
                // for both cases.
                p.indices.resize(n);
                for (std::size_t i = 0; i < n; ++i) p.indices[i] = static_cast<std::uint32_t>(i);
            }
            if (p.indices.size() % 3 != 0) fail(file, fmt::format("{} has {} indices, not whole triangles", where, p.indices.size()));
            for (std::size_t i = 0; i < p.indices.size(); ++i)
                if (p.indices[i] >= n) fail(file, fmt::format("{} index {} is {}, but there are only {} vertices", where, i, p.indices[i], n));
            // The positions were mirrored above, so the corners have to be swapped as well, or the
            // triangles would face the wrong way. Needs the whole triangles tested for above.
            keep_winding(p.indices);
            if (gp.material >= 0 && static_cast<std::size_t>(gp.material) >= out.materials.size())
                fail(file, fmt::format("{} uses material {}, but there are only {}", where, gp.material, out.materials.size()));
            // A negative index means no material and is passed on.
            p.material = gp.material;
            for (const glm::vec3& v : p.positions) {
                mesh.bounds_min = first ? v : glm::min(mesh.bounds_min, v);
                mesh.bounds_max = first ? v : glm::max(mesh.bounds_max, v);
                first = false;
            }
            mesh.primitives.push_back(std::move(p));
        }
        out.meshes.push_back(std::move(mesh));
    }
}

// Checks here what sample_channel and Model::sample rely on without asking: a node in range, at
// least one key, times that do not go backwards, and the number of values that the interpolation
// needs.
void convert_animations(const tinygltf::Model& g, const Reader& r, Model& out) {
    const std::string& file = out.file;
    for (std::size_t ai = 0; ai < g.animations.size(); ++ai) {
        const tinygltf::Animation& ga = g.animations[ai];
        AnimationClip clip;
        // An unnamed clip can still be found by name: the third one is called clip2.
        clip.name = ga.name.empty() ? fmt::format("clip{}", ai) : ga.name;
        for (std::size_t ci = 0; ci < ga.channels.size(); ++ci) {
            const tinygltf::AnimationChannel& gc = ga.channels[ci];
            const std::string where = fmt::format("animation {} channel {}", ai, ci);
            if (gc.target_node < 0 || static_cast<std::size_t>(gc.target_node) >= out.nodes.size())
                fail(file, fmt::format("{} moves node {}, but there are only {} nodes", where, gc.target_node, out.nodes.size()));
            if (gc.sampler < 0 || static_cast<std::size_t>(gc.sampler) >= ga.samplers.size())
                fail(file, fmt::format("{} uses sampler {}, but the animation has {}", where, gc.sampler, ga.samplers.size()));
            AnimationChannel ch;
            ch.node = gc.target_node;
            // Any other target is skipped before its keys are read, so its data is neither checked
            // nor counted in the clip's length.
            if (gc.target_path == "translation") ch.path = AnimationChannel::Path::Translation;
            else if (gc.target_path == "rotation") ch.path = AnimationChannel::Path::Rotation;
            else if (gc.target_path == "scale") ch.path = AnimationChannel::Path::Scale;
            else continue;  // morph weights: nothing of ours to move
            const tinygltf::AnimationSampler& gs = ga.samplers[static_cast<std::size_t>(gc.sampler)];
            if (gs.interpolation == "STEP") ch.interpolation = AnimationChannel::Interpolation::Step;
            else if (gs.interpolation == "CUBICSPLINE") ch.interpolation = AnimationChannel::Interpolation::CubicSpline;
            else if (gs.interpolation.empty() || gs.interpolation == "LINEAR") ch.interpolation = AnimationChannel::Interpolation::Linear;
            else fail(file, fmt::format("{} interpolates as \"{}\"", where, gs.interpolation));
            for (const glm::vec4& t : r.floats(gs.input, where + " times", {TINYGLTF_TYPE_SCALAR})) {
                // Equal times pass; only a step backwards is refused. key_before searches by
                // halves and needs this order.
                if (t.x < 0.f || (!ch.times.empty() && t.x < ch.times.back()))
                    fail(file, fmt::format("{} has times that go backwards or below 0", where));
                ch.times.push_back(t.x);
            }
            const bool rot = ch.path == AnimationChannel::Path::Rotation;
            ch.values = r.floats(gs.output, where + " values", {rot ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3});
            // A cubic spline stores three values for each key, in the order incoming tangent,
            // value, outgoing tangent, so 4 keys need 12 values.
            const std::size_t per_key = ch.interpolation == AnimationChannel::Interpolation::CubicSpline ? 3 : 1;
            if (ch.values.size() != ch.times.size() * per_key)
                fail(file, fmt::format("{} has {} values for {} times", where, ch.values.size(), ch.times.size()));
            // The tangents are converted along with the values, which works because mirroring only
            // changes signs. Rotations are kept as x, y, z, w and not normalised here, since a
            // tangent has no unit length; scales need no change.
            for (glm::vec4& v : ch.values) {
                if (rot) {
                    const glm::quat q = to_engine_axes(glm::quat(v.w, v.x, v.y, v.z));
                    v = glm::vec4(q.x, q.y, q.z, q.w);
                } else if (ch.path == AnimationChannel::Path::Translation) {
                    v = glm::vec4(to_engine_axes(glm::vec3(v)), 0.f);
                }
            }
            // The times are in order and not empty, so the last is the greatest. The clip is as
            // long as its longest channel.
            clip.length = std::max(clip.length, static_cast<double>(ch.times.back()));
            clip.channels.push_back(std::move(ch));
        }
        out.clips.push_back(std::move(clip));
    }
}

// Needs times in rising order. For 0, 1, 2 and t = 1, upper_bound points to the 2 and the result
// is index 1; among equal times it gives the last.
template <typename T>
std::size_t key_before(const std::vector<T>& times, float t) {
    // The last key at or before t (0 before the first).
    auto it = std::upper_bound(times.begin(), times.end(), t);
    return it == times.begin() ? 0 : static_cast<std::size_t>(it - times.begin()) - 1;
}

// Holds the first value before the first key and the last value after the last one. A rotation is
// returned as x, y, z, w, as it is stored. The channel needs at least one key.
glm::vec4 sample_channel(const AnimationChannel& ch, float t) {
    const bool cubic = ch.interpolation == AnimationChannel::Interpolation::CubicSpline;
    // In a cubic channel the value sits in the middle of its three entries: key 2 is at index 7.
    auto value = [&](std::size_t k) { return cubic ? ch.values[k * 3 + 1] : ch.values[k]; };
    const std::size_t last = ch.times.size() - 1;
    // With these two returns out of the way t lies before the last key, so k + 1 below is a valid
    // index. A channel with one key is also settled here.
    if (t <= ch.times.front()) return value(0);
    if (t >= ch.times[last]) return value(last);
    const std::size_t k = key_before(ch.times, t);
    const float t0 = ch.times[k], t1 = ch.times[k + 1];
    const float span = t1 - t0;
    // The share of the way from key k to the next: between keys at 1 and 3, t = 1.5 gives 0.25.
    // The test guards the division.
    const float u = span > 0.f ? (t - t0) / span : 0.f;
    const bool rot = ch.path == AnimationChannel::Path::Rotation;
    switch (ch.interpolation) {
        case AnimationChannel::Interpolation::Step: return value(k);
        case AnimationChannel::Interpolation::Linear:
            if (rot) {
                // Mixing the four numbers would shorten the quaternion and turn unevenly; slerp
                // turns at a steady rate and takes the shorter way round.
                const glm::vec4 a = value(k), b = value(k + 1);
                const glm::quat q = glm::slerp(glm::quat(a.w, a.x, a.y, a.z), glm::quat(b.w, b.x, b.y, b.z), u);
                return {q.x, q.y, q.z, q.w};
            }
            return glm::mix(value(k), value(k + 1), u);
        case AnimationChannel::Interpolation::CubicSpline: {
            // Uses the outgoing tangent of key k and the incoming one of key k + 1: for k = 1 the
            // entries are 4 and 5, then 7 and 6. Tangents are given per second, so they are scaled
            // by the time between the keys.
            const glm::vec4 p0 = ch.values[k * 3 + 1], m0 = ch.values[k * 3 + 2] * span;
            const glm::vec4 p1 = ch.values[(k + 1) * 3 + 1], m1 = ch.values[(k + 1) * 3] * span;
            const float u2 = u * u, u3 = u2 * u;
            // The cubic Hermite curve. At u = 0 it gives p0 and at u = 1 it gives p1; halfway the
            // weights are 0.5, 0.125, 0.5 and -0.125.
            glm::vec4 v = (2 * u3 - 3 * u2 + 1) * p0 + (u3 - 2 * u2 + u) * m0 + (-2 * u3 + 3 * u2) * p1 + (u3 - u2) * m1;
            if (rot) {
                const float len = glm::length(v);
                // The curve does not keep a rotation at unit length. Where it passes close to zero
                // there is no direction left to normalise, and the value of key k is used.
                v = len > 1e-6f ? v / len : value(k);
            }
            return v;
        }
    }
    return value(k);
}

}  // namespace

// Scaling the rotation's columns is the same as multiplying by a scale matrix on the right, so a
// point is scaled, then turned, then moved. With a scale of 2 in x, no turn and a move of 5 in x,
// the point (1, 0, 0) lands at (7, 0, 0).
glm::mat4 pose_to_matrix(const NodePose& p) {
    glm::mat4 m = glm::mat4_cast(p.rotation);
    m[0] *= p.scale.x;
    m[1] *= p.scale.y;
    m[2] *= p.scale.z;
    m[3] = glm::vec4(p.translation, 1.f);
    return m;
}

// Writes the result into a: t = 0 keeps a and t = 1 gives b. Nodes are matched by index, and if a
// is longer its extra nodes stay as they were.
void blend_poses(std::vector<NodePose>& a, const std::vector<NodePose>& b, float t) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        a[i].translation = glm::mix(a[i].translation, b[i].translation, t);
        a[i].scale = glm::mix(a[i].scale, b[i].scale, t);
        a[i].rotation = glm::slerp(a[i].rotation, b[i].rotation, t);
    }
}

// If names repeat, the first mesh wins. The pointer leads into meshes, so it holds while the Model
// lives and that list is not changed.
const ModelMesh* Model::find_mesh(std::string_view name) const noexcept {
    for (const auto& m : meshes)
        if (m.name == name) return &m;
    return nullptr;
}

// Follows the same rules as find_mesh: first match, a pointer into the Model, null if there is
// none.
const AnimationClip* Model::find_clip(std::string_view name) const noexcept {
    for (const auto& c : clips)
        if (c.name == name) return &c;
    return nullptr;
}

// Two clips give "idle, run"; a model without clips gives "no clips", so the text is not empty
// then.
std::string Model::clip_names() const {
    std::string s;
    for (const auto& c : clips) s += (s.empty() ? "" : ", ") + c.name;
    return s.empty() ? "no clips" : s;
}

std::string Model::mesh_names() const {
    std::string s;
    for (const auto& m : meshes) s += (s.empty() ? "" : ", ") + m.name;
    return s.empty() ? "no meshes" : s;
}

// Entry i belongs to node i, and its placement is relative to the node's parent. This is the
// layout that sample, blend_poses and node_matrices work on.
std::vector<NodePose> Model::rest_pose() const {
    std::vector<NodePose> pose(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) pose[i] = {nodes[i].translation, nodes[i].rotation, nodes[i].scale};
    return pose;
}

// Overwrites only the parts that the clip's channels move; the rest of pose keeps what it held, so
// a caller that wants the rest pose there has to put it in first. A pose of the wrong size, such
// as an empty one, is replaced by the rest pose.
void Model::sample(const AnimationClip& clip, double time, bool loop, std::vector<NodePose>& pose) const {
    if (pose.size() != nodes.size()) pose = rest_pose();
    double t = time;
    // For a clip of 2 seconds, time 5 gives 1 when looping and 2 when not, and a negative time
    // gives 0 either way. A looping clip is back at 0 exactly at its length. A length of 0 is kept
    // away from fmod, which would give NaN.
    if (clip.length > 0.0) t = loop ? std::fmod(std::max(time, 0.0), clip.length) : std::clamp(time, 0.0, clip.length);
    else t = 0.0;
    for (const AnimationChannel& ch : clip.channels) {
        const glm::vec4 v = sample_channel(ch, static_cast<float>(t));
        NodePose& p = pose[static_cast<std::size_t>(ch.node)];
        switch (ch.path) {
            case AnimationChannel::Path::Translation: p.translation = glm::vec3(v); break;
            case AnimationChannel::Path::Scale: p.scale = glm::vec3(v); break;
            // Stored keys are not normalised when the model is loaded, so this makes sure that the
            // pose holds a proper rotation.
            case AnimationChannel::Path::Rotation: p.rotation = glm::normalize(glm::quat(v.w, v.x, v.y, v.z)); break;
        }
    }
}

// Gives each node's matrix relative to the model. node_order puts parents first, so out already
// holds the parent's new matrix when a child needs it; in plain index order it could still be an
// old one. pose needs an entry for each node.
void Model::node_matrices(const std::vector<NodePose>& pose, std::vector<glm::mat4>& out) const {
    out.resize(nodes.size());
    for (int n : node_order) {
        const auto i = static_cast<std::size_t>(n);
        const glm::mat4 local = pose_to_matrix(pose[i]);
        out[i] = nodes[i].parent >= 0 ? out[static_cast<std::size_t>(nodes[i].parent)] * local : local;
    }
}

Model load_model_bytes(const std::uint8_t* data, std::size_t size, const std::string& shown) {
    if (size > kMaxModelBytes) fail(shown, fmt::format("{} bytes (at most {})", size, kMaxModelBytes));
    const Glb glb = split_glb(data, size, shown);
    precheck(glb, shown);

    tinygltf::TinyGLTF reader;
    reader.SetImageLoader(&decode_image, nullptr);
    // With these callbacks in place before loading, a reference to an outside file ends as an
    // error and does not open anything.
    reader.SetFsCallbacks({&no_file_exists, &keep_path, &no_read, &no_write, nullptr});
    tinygltf::Model g;
    std::string err, warn;
    if (!reader.LoadBinaryFromMemory(&g, &err, &warn, data, static_cast<unsigned int>(size), "")) {
        while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
        // err also carries what decode_image and no_read added, so the message names the real
        // cause. Line ends at its tail have been cut off.
        fail(shown, err.empty() ? "the file cannot be read as glTF" : err);
    }

    Model out;
    out.file = shown;
    const Reader r(g, shown);
    convert_nodes(g, out);
    convert_images_and_materials(g, out);
    convert_skins(g, r, out);
    convert_meshes(g, r, out);
    convert_animations(g, r, out);
    if (out.meshes.empty()) fail(shown, "the file has no mesh");
    // Needs the finished node_order. A mesh gets the matrix of the node chosen in convert_meshes,
    // its parents included; a mesh that no node shows keeps its default.
    std::vector<glm::mat4> rest;
    out.node_matrices(out.rest_pose(), rest);
    for (ModelMesh& m : out.meshes)
        if (m.node >= 0) m.rest = rest[static_cast<std::size_t>(m.node)];
    return out;
}

// Finds the size by seeking to the end, so that a file over the limit is refused before memory is
// taken for it.
Model load_model_file(const std::filesystem::path& path, const std::string& shown) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(shown, "the model file cannot be opened");
    std::vector<std::uint8_t> bytes;
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    // tellg gives -1 on failure, which has to be caught before the cast below to an unsigned type.
    if (end < 0) fail(shown, "the model file cannot be read");
    if (static_cast<std::uintmax_t>(end) > kMaxModelBytes)
        fail(shown, fmt::format("{} bytes (at most {})", static_cast<std::uintmax_t>(end), kMaxModelBytes));
    bytes.resize(static_cast<std::size_t>(end));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that has become shorter since its size was taken fails here, so the zeros left at the
    // end of bytes are not read as a model.
    if (!in) fail(shown, "the model file cannot be read");
    return load_model_bytes(bytes.data(), bytes.size(), shown);
}

// Created at the first call and shared by later ones.
ModelLibrary& ModelLibrary::instance() {
    static ModelLibrary library;
    return library;
}

// The path is both the key and what is opened, while shown appears in messages only. Callers share
// one unchangeable Model through the returned pointer.
std::shared_ptr<const Model> ModelLibrary::get(const std::filesystem::path& path, const std::string& shown) {
    // One stat names the file the path leads to now: a model read from the
    // same file (by this path or another) with the same size and time is
    // used again; anything else is read anew.
    struct stat st {};
    // stat follows symbolic links, so a link is judged by the file it leads to. Directories and
    // devices are refused along with missing files.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fail(shown, "the model file is missing");
    // The device and inode say which file it is, the size and the time to the nanosecond whether
    // it has changed since it was read.
    const FileStamp file{static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino),
                         static_cast<std::uintmax_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                         static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    const std::string& key = path.native();
    Entry* by_path = nullptr;
    std::shared_ptr<const Model> model;
    // One pass looks for two things: the entry for this path, and a model already read from the
    // same file under any path. by_path points into entries_, which stays valid because the list
    // only grows below when by_path is null.
    for (auto& e : entries_) {
        if (e.path == key) by_path = &e;
        if (e.file == file && !model) model = e.model;
    }
    if (by_path && by_path->file == file) return by_path->model;
    // Loading may throw. The entries have not been touched by then, so a failed reload leaves the
    // earlier entry as it was.
    if (!model) model = std::make_shared<const Model>(load_model_file(path, shown));
    if (by_path) {
        // A path whose file has changed keeps its single entry. The earlier model lives on for as
        // long as a caller still holds it.
        by_path->file = file;
        by_path->model = model;
    } else {
        entries_.push_back({key, file, model});
    }
    return model;
}

// Judges the text alone and does not look at the disk. "models/tree.glb" passes; "../tree.glb",
// "models//tree.glb", "/tree.glb" and "my tree.glb" do not.
bool is_game_model_path(std::string_view path) noexcept {
    // Five characters are one for a name and four for the ending. The test also keeps size() - 4
    // below from wrapping around.
    if (path.size() < 5 || path.size() > 200) return false;
    if (path.substr(path.size() - 4) != ".glb") return false;
    if (path.front() == '/' || path.front() == '.') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further slash find gives npos, and min turns that into the end of the path.
        // For "a/b.glb", 7 characters long, the parts are 0..1 and 2..7; start then becomes 8 and
        // the loop ends.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        // An empty part comes from two slashes in a row. "." and ".." are refused in any position,
        // so the path cannot climb out of the folder it is taken from.
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace gs
