#include "platform/scene/loader.h"

#include "platform/scene/json_reader.h"

#include "platform/core/arena.h"
#include "platform/core/entity.h"
#include "platform/core/registry.h"
#include "platform/core/run.h"
#include "platform/core/world.h"
#include "platform/services/services.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gs {

// --- LoadContext ------------------------------------------------------------------------

void LoadContext::error(std::string message) { diag.error(file, pointer(), std::move(message)); }

std::string LoadContext::pointer() const {
    std::string p;
    for (const auto& s : path) {
        p += '/';
        p += escape_pointer(s);
    }
    return p;
}

Entity* LoadContext::find_entity(std::string_view id) const {
    const std::string key(id);
    if (ids)
        if (auto it = ids->find(key); it != ids->end()) return world.resolve(it->second);
    if (outer_ids)
        if (auto it = outer_ids->find(key); it != outer_ids->end())
            return (outer_world ? *outer_world : world).resolve(it->second);
    return nullptr;
}

namespace {
struct PathGuard {
    LoadContext& ctx;
    PathGuard(LoadContext& c, std::string_view seg) : ctx(c) { ctx.path.emplace_back(seg); }
    ~PathGuard() { ctx.path.pop_back(); }
};
// The same with the segment's string taken from `room` and given back after
// (a segment of 16 characters or more would otherwise allocate each time).
struct KeptPathGuard {
    LoadContext& ctx;
    std::string& room;
    KeptPathGuard(LoadContext& c, std::string& r, std::string_view seg) : ctx(c), room(r) {
        room.assign(seg);
        ctx.path.push_back(std::move(room));
    }
    ~KeptPathGuard() {
        room = std::move(ctx.path.back());
        ctx.path.pop_back();
    }
};
}  // namespace

// --- JSON files --------------------------------------------------------------------------

namespace {

// Byte offset to "line L, column C" (both from 1).
std::string place_of(const std::string& text, std::size_t offset) {
    std::size_t line = 1, col = 1;
    const std::size_t end = std::min(offset, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

// One pass over the text before the parser sees it: nesting deeper than
// kMaxJsonDepth and numbers beyond the range of a double are refused here, with
// their place. Strings are skipped; syntax is left to the parser.
bool scan_json_text(const std::string& text, const std::string& file, Diagnostics& diag) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                diag.error(file, "", "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels at " +
                                         place_of(text, i));
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t j = i;
            bool exponent = false;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '-' ||
                                       text[j] == '+' || text[j] == '.' || text[j] == 'e' || text[j] == 'E')) {
                exponent = exponent || text[j] == 'e' || text[j] == 'E';
                ++j;
            }
            // Without an exponent, a number needs more than 300 characters
            // to leave a double's range: the usual short ones are not read.
            if (!exponent && j - i < 300) {
                i = j - 1;
                continue;
            }
            const std::string token = text.substr(i, j - i);
            const double value = std::strtod(token.c_str(), nullptr);
            if (std::isinf(value)) {
                diag.error(file, "", "number " + (token.size() > 40 ? token.substr(0, 40) + "..." : token) +
                                         " is out of range (beyond a double's range) at " + place_of(text, i));
                return false;
            }
            i = j - 1;
        }
    }
    return true;
}

}  // namespace

bool parse_json_text(const std::string& text, const std::string& file, Diagnostics& diag, nlohmann::json& out) {
    // Well-formed files take the quick reader's one pass; the rest are read
    // again the checking way, which finds and places the problem.
    if (read_json_quickly(text, out)) return true;
    if (!scan_json_text(text, file, diag)) return false;
    try {
        out = nlohmann::json::parse(text);
        return true;
    } catch (const nlohmann::json::parse_error& e) {
        std::string what = e.what();
        if (auto p = what.find("syntax error"); p != std::string::npos) what = what.substr(p);
        diag.error(file, "", "malformed JSON at " + place_of(text, e.byte > 0 ? e.byte - 1 : 0) + ": " + what);
        return false;
    } catch (const nlohmann::json::exception& e) {
        diag.error(file, "", std::string("malformed JSON: ") + e.what());
        return false;
    }
}

bool read_json_file(const std::filesystem::path& path, const std::string& shown, Diagnostics& diag, nlohmann::json& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        diag.error(shown, "", std::string("cannot read the file: ") + std::strerror(errno));
        return false;
    }
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    if (stated && S_ISDIR(st.st_mode)) {  // a folder opens for reading, but reads fail
        ::close(fd);
        diag.error(shown, "", "cannot read the file: it is a folder");
        return false;
    }
    // Read into one buffer of the file's size, one byte more to see its end;
    // a file that grows meanwhile (or a special file that tells no size) is
    // read on to its end.
    std::string text;
    text.resize(stated && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
    std::size_t used = 0;
    int read_errno = 0;
    for (;;) {
        if (used == text.size()) text.resize(text.size() * 2);
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read_errno = errno;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (read_errno != 0) {
        diag.error(shown, "", std::string("cannot read the file: ") + std::strerror(read_errno));
        return false;
    }
    text.resize(used);
    return parse_json_text(text, shown, diag, out);
}

namespace {
// True when `file`, with every link followed, lies directly in `folder`.
bool inside_folder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code ec;
    const auto real_file = std::filesystem::canonical(file, ec);
    if (ec) return false;
    const auto real_folder = std::filesystem::canonical(folder, ec);
    return !ec && real_file.parent_path() == real_folder;
}
}  // namespace

bool is_plain_scene_name(std::string_view name) noexcept {
    if (name.empty() || name.size() > 128 || name.front() == '.' || name.front() == '-') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.' || c == ' ';
        if (!ok) return false;
    }
    return name.find("..") == std::string_view::npos;
}

// --- Building trees --------------------------------------------------------------------------

namespace {

struct PendingComponent {
    Component* component;
    const nlohmann::json* json;
    // Its JSON path: path_size segments of BuildBuffers::paths from path_begin.
    std::size_t path_begin;
    std::size_t path_size;
};

// One T for one build at a time, taken from this thread's spare ones and given
// back when the build is done; a build started inside another (a hook that
// copies a template while a scene is built) borrows one of its own.
// T::clear_for_reuse() empties it and says whether it is worth keeping.
template <class T>
class Borrowed {
public:
    Borrowed() {
        auto& free = spare();
        if (free.empty()) {
            item_ = std::make_unique<T>();
        } else {
            item_ = std::move(free.back());
            free.pop_back();
        }
    }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    ~Borrowed() {
        if (item_->clear_for_reuse()) spare().push_back(std::move(item_));
    }
    T& operator*() noexcept { return *item_; }
    T* operator->() noexcept { return item_.get(); }

private:
    static std::vector<std::unique_ptr<T>>& spare() {
        thread_local std::vector<std::unique_ptr<T>> items;
        return items;
    }
    std::unique_ptr<T> item_;
};

// A build's lists, kept from one build to the next (a spawn copies a
// template every few frames: its lists should not be allocated each time).
struct BuildBuffers {
    std::vector<PendingComponent> pending;
    std::vector<std::string> paths;  // the pending components' paths, one after the other
    std::vector<std::string> path;   // the path of the component whose fields load
    std::string key;                 // a field key's path segment, its room kept between keys

    bool clear_for_reuse() {
        pending.clear();
        paths.clear();
        path.clear();
        return paths.capacity() <= 4096;  // a scene's lists are large: only a template-sized set is kept
    }
};

using IdMap = std::unordered_map<std::string, EntityId>;

// The nodes of finished template copies' id maps, for the next copies' ids.
std::vector<IdMap::node_type>& spare_id_nodes() {
    thread_local std::vector<IdMap::node_type> nodes;
    return nodes;
}

// Adds an id (false: it is there already), in a spare node when there is one.
bool add_id(IdMap& ids, const std::string& id, EntityId eid) {
    auto& spare = spare_id_nodes();
    if (spare.empty()) return ids.emplace(id, eid).second;
    IdMap::node_type node = std::move(spare.back());
    spare.pop_back();
    node.key() = id;
    node.mapped() = eid;
    auto added = ids.insert(std::move(node));
    if (!added.inserted) spare.push_back(std::move(added.node));
    return added.inserted;
}

// What one template copy's build needs besides the builder's lists: the map
// of the template's own ids and the context's path, kept between copies.
struct CopyLists {
    static constexpr std::size_t kKeptNodes = 1024;
    IdMap ids;
    std::vector<std::string> path;

    CopyLists() { path.reserve(32); }
    bool clear_for_reuse() {
        auto& nodes = spare_id_nodes();
        while (!ids.empty() && nodes.size() < kKeptNodes) nodes.push_back(ids.extract(ids.begin()));
        ids.clear();
        path.clear();
        return ids.bucket_count() <= kKeptNodes;  // a huge template's: not kept
    }
};

struct Builder {
    LoadContext& ctx;
    std::unordered_map<std::string, EntityId>& ids;
    Borrowed<BuildBuffers> borrowed{};
    BuildBuffers& buf = *borrowed;

    bool vec3(const nlohmann::json* v, const char* key, Vec3& out) {
        if (!v) return true;
        PathGuard g(ctx, key);
        return FieldTraits<Vec3>::load(*v, ctx, out);
    }

    // An entity object's members by key, found in one pass over it.
    struct EntityMembers {
        const nlohmann::json* id = nullptr;
        const nlohmann::json* name = nullptr;
        const nlohmann::json* tag = nullptr;
        const nlohmann::json* layer = nullptr;
        const nlohmann::json* active = nullptr;
        const nlohmann::json* position = nullptr;
        const nlohmann::json* rotation = nullptr;
        const nlohmann::json* scale = nullptr;
        const nlohmann::json* components = nullptr;
        const nlohmann::json* children = nullptr;

        // The slot of an entity key, or null for a key entities do not have.
        const nlohmann::json** slot(const std::string& k) noexcept {
            const auto is = [&](const char* w) { return std::memcmp(k.data(), w, k.size()) == 0; };
            switch (k.size()) {
                case 2: return is("id") ? &id : nullptr;
                case 3: return is("tag") ? &tag : nullptr;
                case 4: return is("name") ? &name : nullptr;
                case 5: return is("layer") ? &layer : is("scale") ? &scale : nullptr;
                case 6: return is("active") ? &active : nullptr;
                case 8: return is("position") ? &position : is("rotation") ? &rotation : is("children") ? &children : nullptr;
                case 10: return is("components") ? &components : nullptr;
                default: return nullptr;
            }
        }
    };

    Entity* create(const nlohmann::json& e, Entity* parent, int depth = 1) {
        if (depth > kMaxEntityDepth) {
            ctx.error("entities nest deeper than " + std::to_string(kMaxEntityDepth) + " levels");
            return nullptr;
        }
        if (!e.is_object()) {
            ctx.error("expected an entity object, found " + std::string(detail::json_type_name(e)));
            return nullptr;
        }
        EntityMembers m;
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (const nlohmann::json** slot = m.slot(it.key())) {
                *slot = &it.value();
            } else {
                PathGuard g(ctx, it.key());
                ctx.error("unknown entity key '" + it.key() + "'");
            }
        }
        std::string id;
        if (m.id) {
            PathGuard g(ctx, "id");
            if (!m.id->is_string() || m.id->get_ref<const std::string&>().empty()) {
                ctx.error("expected an entity id (a non-empty string)");
            } else {
                id = m.id->get_ref<const std::string&>();
            }
        }
        std::string name = id.empty() ? "Entity" : id;
        if (m.name) {
            PathGuard g(ctx, "name");
            FieldTraits<std::string>::load(*m.name, ctx, name);
        }
        std::string tag = "Untagged";
        if (m.tag) {
            PathGuard g(ctx, "tag");
            FieldTraits<std::string>::load(*m.tag, ctx, tag);
        }
        Entity& ent = ctx.world.create_entity(name, parent, id, std::move(tag));
        if (!id.empty()) {
            if (!add_id(ids, id, ent.id())) {
                PathGuard g(ctx, "id");
                ctx.error("duplicate id '" + id + "'");
            }
        }
        if (m.layer) {
            PathGuard g(ctx, "layer");
            int layer = 0;
            if (FieldTraits<int>::load(*m.layer, ctx, layer)) {
                if (layer < 0 || layer > 31) ctx.error("layer must be 0 to 31");
                else ent.set_layer(layer);
            }
        }
        if (m.active) {
            PathGuard g(ctx, "active");
            bool active = true;
            if (FieldTraits<bool>::load(*m.active, ctx, active)) ent.set_active(active);
        }
        Vec3 p{0.0}, r{0.0}, s{1.0};
        vec3(m.position, "position", p);
        vec3(m.rotation, "rotation", r);
        vec3(m.scale, "scale", s);
        ent.set_local_position(p);
        ent.set_local_rotation(euler_to_quat(r));
        ent.set_local_scale(s);
        {
            const auto list_size = [](const nlohmann::json* v) -> std::size_t {
                return v && v->is_array() ? v->size() : 0;
            };
            ctx.world.reserve(ent, list_size(m.components), list_size(m.children));
        }

        if (m.components) {
            PathGuard g(ctx, "components");
            const auto& comps = *m.components;
            if (!comps.is_array()) {
                ctx.error("expected a list of components");
            } else {
                for (std::size_t i = 0; i < comps.size(); ++i) {
                    PathGuard gi(ctx, std::to_string(i));
                    const auto& c = comps[i];
                    const auto type_it = c.is_object() ? c.find("type") : c.end();
                    if (type_it == c.end() || !type_it->is_string()) {
                        ctx.error("a component needs \"type\": a component type name");
                        continue;
                    }
                    const std::string& tname = type_it->get_ref<const std::string&>();
                    const ComponentType* type = ComponentRegistry::instance().find(tname);
                    if (!type) {
                        PathGuard gt(ctx, "type");
                        ctx.error("unknown component '" + tname + "'");
                        continue;
                    }
                    Component& comp = ctx.world.add_component(ent, *type);
                    buf.pending.push_back({&comp, &c, buf.paths.size(), ctx.path.size()});
                    buf.paths.insert(buf.paths.end(), ctx.path.begin(), ctx.path.end());
                }
            }
        }
        if (m.children) {
            PathGuard g(ctx, "children");
            const auto& ch = *m.children;
            if (!ch.is_array()) {
                ctx.error("expected a list of child entities");
            } else {
                for (std::size_t i = 0; i < ch.size(); ++i) {
                    PathGuard gi(ctx, std::to_string(i));
                    create(ch[i], &ent, depth + 1);
                }
            }
        }
        return &ent;
    }

    void load_fields() {
        // The builder's path is set aside while each component's is in use.
        ctx.path.swap(buf.path);
        for (const PendingComponent& p : buf.pending) {
            const auto first = buf.paths.begin() + static_cast<std::ptrdiff_t>(p.path_begin);
            ctx.path.assign(first, first + static_cast<std::ptrdiff_t>(p.path_size));
            Component& c = *p.component;
            const ComponentType& type = c.type();
            ctx.owner = &c;
            const auto& j = *p.json;
            for (auto it = j.begin(); it != j.end(); ++it) {
                const std::string& key = it.key();
                if (key == "type") continue;
                KeptPathGuard g(ctx, buf.key, key);
                if (key == "enabled") {
                    bool on = true;
                    if (FieldTraits<bool>::load(it.value(), ctx, on)) c.set_enabled(on);
                    continue;
                }
                if (const FieldInfo* f = type.field(key)) {
                    ctx.field = f->name.c_str();
                    f->load(c, it.value(), ctx);
                    ctx.field = nullptr;
                    continue;
                }
                bool custom = false;
                for (const auto& k : type.custom_keys) custom = custom || k == key;
                if (!custom) ctx.error(type.name + " has no field '" + key + "'");
            }
            if (type.custom_load) type.custom_load(c, j, ctx);
            if (type.check) type.check(c, ctx);
            ctx.owner = nullptr;
        }
        ctx.path.swap(buf.path);
        buf.pending.clear();
        buf.paths.clear();
    }
};

struct SceneSection {
    const char* key;
    SceneSectionCheck check;
};

std::vector<SceneSection>& scene_sections() {
    static std::vector<SceneSection> sections;
    return sections;
}

// The top-level keys of a scene file: its entities, its templates and the
// sections that layers above the loader registered.
void check_scene_keys(const nlohmann::json& doc, LoadContext& ctx) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        bool known = it.key() == "entities" || it.key() == "templates";
        for (const SceneSection& section : scene_sections()) known = known || it.key() == section.key;
        if (!known) {
            PathGuard g(ctx, it.key());
            ctx.error("unknown key '" + it.key() + "'");
        }
    }
}

ScratchRunMaker scratch_run_maker = nullptr;

std::unique_ptr<Run> make_scratch_run(std::shared_ptr<const GameDef> game) {
    if (!scratch_run_maker) throw std::logic_error("loading a game needs the engine (no scratch run maker registered)");
    return scratch_run_maker(std::move(game));
}

// Builds the scene's entity list; returns the roots in order.
std::vector<Entity*> build_entities(LoadContext& ctx, const nlohmann::json& doc,
                                    std::unordered_map<std::string, EntityId>& ids) {
    std::vector<Entity*> roots;
    if (!doc.is_object()) {
        ctx.error("a scene file holds an object {\"entities\": [...], \"templates\": {...}}");
        return roots;
    }
    check_scene_keys(doc, ctx);
    for (const SceneSection& section : scene_sections()) {
        if (!doc.contains(section.key)) continue;
        // A section that a layer above reads itself (platform/nav: the navigation mesh's settings).
        PathGuard gn(ctx, section.key);
        section.check(doc[section.key], ctx);
    }
    if (!doc.contains("entities")) return roots;
    PathGuard g(ctx, "entities");
    const auto& list = doc["entities"];
    if (!list.is_array()) {
        ctx.error("expected a list of entities");
        return roots;
    }
    Builder b{ctx, ids};
    for (std::size_t i = 0; i < list.size(); ++i) {
        PathGuard gi(ctx, std::to_string(i));
        if (Entity* e = b.create(list[i], nullptr)) roots.push_back(e);
    }
    b.load_fields();
    return roots;
}

Entity* build_template_tree(LoadContext& ctx, const TemplateDef& def, Entity* parent,
                            std::unordered_map<std::string, EntityId>& ids) {
    ctx.path.clear();
    ctx.path.reserve(32);
    // The template's path, split back into segments.
    const std::string& p = def.path;
    std::size_t pos = 0;
    while (pos < p.size()) {
        const std::size_t next = p.find('/', pos + 1);
        ctx.path.push_back(p.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        pos = next == std::string::npos ? p.size() : next;
    }
    // The copy's entities, components and their lists share one block, sized
    // from what the build before asked for (the load's check of the template
    // builds it first, and only measures).
    ObjectBlock* block = ObjectBlock::make(def.copy_bytes.get());
    const BlockScope scope(block);
    block->release();  // held by the scope now, and by each object made in it
    Builder b{ctx, ids};
    Entity* root = b.create(def.entity, parent);
    b.load_fields();
    def.copy_bytes.note(block->asked());
    return root;
}

void load_templates(const nlohmann::json& obj, const std::string& file, const std::string& base,
                    const SceneDef* scene, std::map<std::string, TemplateDef, std::less<>>& out, Diagnostics& diag) {
    if (!obj.is_object()) {
        diag.error(file, base, "expected an object of templates {name: entity}");
        return;
    }
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        TemplateDef t;
        t.name = it.key();
        t.file = file;
        t.path = base + "/" + escape_pointer(it.key());
        t.entity = it.value();
        t.scene = scene;
        out.emplace(t.name, std::move(t));
    }
}

}  // namespace

// --- Loading a game: game.json, each scene, one build of everything -------------------------

namespace {

// Where the texts of a game come from: its folder, or memory (tests, fuzzing).
struct GameSource {
    std::filesystem::path folder;
    const std::string* game_text = nullptr;                      // memory: game.json
    const std::map<std::string, std::string>* scene_texts = nullptr;  // memory: scene name to text
};

// A game named after its folder; nothing read yet.
std::shared_ptr<GameDef> new_game(const std::filesystem::path& folder) {
    auto game = std::make_shared<GameDef>();
    game->folder = folder;
    // Every filesystem call takes an error code: a link loop or a folder that
    // cannot be searched is a message about the file, never an exception.
    std::error_code abs_ec;
    const std::filesystem::path abs_folder = std::filesystem::absolute(folder, abs_ec).lexically_normal();
    const std::filesystem::path named = abs_ec ? folder.lexically_normal() : abs_folder;
    game->name = named.filename().string();
    if (game->name.empty()) game->name = named.parent_path().filename().string();
    game->file = (folder / "game.json").string();
    return game;
}

// Every error found so far, thrown together.
void report(Diagnostics& diag) {
    if (!diag.empty()) throw LoadError(std::move(diag));
}

// The game folder and its game.json, parsed. An unreadable folder or file ends the load at once.
nlohmann::json read_game_json(const GameSource& src, const GameDef& game, Diagnostics& diag) {
    nlohmann::json gj;
    if (src.game_text) {
        if (!parse_json_text(*src.game_text, game.file, diag, gj)) throw LoadError(std::move(diag));
        return gj;
    }
    namespace fs = std::filesystem;
    const fs::path& folder = src.folder;
    std::error_code ec;
    const auto st = fs::status(folder, ec);
    std::string problem;
    // Anything but "not there" that the system reports (a link loop, a folder
    // on the way that cannot be searched) is said as it is.
    auto unreadable = [&] { return ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory; };
    if (unreadable()) problem = "the game folder cannot be read: " + ec.message();
    else if (!fs::exists(st)) problem = "not a game folder (no such folder)";
    else if (!fs::is_directory(st)) problem = "not a game folder (it is a file, not a folder)";
    else if (::access(folder.c_str(), R_OK | X_OK) != 0)
        problem = std::string("the game folder cannot be read: ") + std::strerror(errno);
    if (!problem.empty()) {
        diag.error(folder.string(), "", problem);
        throw LoadError(std::move(diag));
    }
    const auto gst = fs::status(folder / "game.json", ec);
    if (unreadable()) problem = "game.json cannot be read: " + ec.message();
    else if (!fs::exists(gst)) problem = "the game folder has no game.json";
    else if (!fs::is_regular_file(gst)) problem = "game.json is not a file (it is a folder or a special file)";
    if (!problem.empty()) {
        diag.error(game.file, "", problem);
        throw LoadError(std::move(diag));
    }
    if (!read_json_file(folder / "game.json", game.file, diag, gj)) throw LoadError(std::move(diag));
    return gj;
}

// Errors of game.json, at a JSON path of it.
struct GameJsonErrors {
    Diagnostics& diag;
    const GameDef& game;
    void operator()(std::string path, std::string message) const {
        diag.error(game.file, std::move(path), std::move(message));
    }
};

void check_game_keys(const nlohmann::json& gj, const GameJsonErrors& err) {
    for (auto it = gj.begin(); it != gj.end(); ++it) {
        static const char* const kKeys[] = {"scenes", "start_scene", "ads", "consent", "clips", "templates"};
        bool known = false;
        for (const char* k : kKeys) known = known || it.key() == k;
        if (!known) err(std::string("/").append(escape_pointer(it.key())), "unknown key '" + it.key() + "'");
    }
}

// The scene list in build order: plain names, each once.
std::vector<std::string> read_scene_list(const nlohmann::json& gj, const GameJsonErrors& err) {
    std::vector<std::string> names;
    if (!gj.contains("scenes") || !gj["scenes"].is_array() || gj["scenes"].empty()) {
        err("/scenes", "expected a non-empty list of scene names");
        return names;
    }
    const auto& list = gj["scenes"];
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string path = "/scenes/" + std::to_string(i);
        if (!list[i].is_string()) {
            err(path, "expected a scene name (a string)");
            continue;
        }
        const auto n = list[i].get<std::string>();
        if (!is_plain_scene_name(n)) {
            err(path, "scene name '" + n + "' is not a plain name (letters, digits, '_', '-', '.', spaces; no path)");
            continue;
        }
        if (std::find(names.begin(), names.end(), n) != names.end()) {
            err(path, "scene '" + n + "' is listed twice");
            continue;
        }
        names.push_back(n);
    }
    return names;
}

void read_start_scene(const nlohmann::json& gj, const std::vector<std::string>& names, GameDef& game,
                      const GameJsonErrors& err) {
    if (gj.contains("start_scene")) {
        if (!gj["start_scene"].is_string()) err("/start_scene", "expected a scene name");
        else if (std::find(names.begin(), names.end(), gj["start_scene"].get<std::string>()) == names.end())
            err("/start_scene", "unknown scene name '" + gj["start_scene"].get<std::string>() + "'");
        else game.start_scene = gj["start_scene"].get<std::string>();
    } else if (!names.empty()) {
        game.start_scene = names.front();
    }
}

void read_ads(const nlohmann::json& ads, GameDef& game, const GameJsonErrors& err) {
    if (!ads.is_object()) {
        err("/ads", "expected an object {\"game_id\": ..., \"ready\": [...]}");
        return;
    }
    for (auto it = ads.begin(); it != ads.end(); ++it)
        if (it.key() != "game_id" && it.key() != "ready") err("/ads/" + escape_pointer(it.key()), "unknown key '" + it.key() + "'");
    if (ads.contains("game_id")) {
        const auto& id = ads["game_id"];
        bool ok = id.is_string() && id.get<std::string>().size() == 7;
        if (ok)
            for (char c : id.get<std::string>()) ok = ok && c >= '0' && c <= '9';
        if (!ok) err("/ads/game_id", "expected the advertisement game identifier: a string of seven decimal digits");
        else game.ad_game_id = id.get<std::string>();
    }
    if (ads.contains("ready")) {
        const auto& r = ads["ready"];
        if (!r.is_array()) err("/ads/ready", "expected a list of placement names");
        else
            for (std::size_t i = 0; i < r.size(); ++i) {
                if (!r[i].is_string()) err("/ads/ready/" + std::to_string(i), "expected a placement name");
                else game.ready_placements.push_back(r[i].get<std::string>());
            }
    }
}

void read_consent(const nlohmann::json& c, GameDef& game, const GameJsonErrors& err) {
    if (!c.is_object()) {
        err("/consent", "expected an object {\"terms_url\": ..., \"privacy_url\": ...}");
        return;
    }
    for (auto it = c.begin(); it != c.end(); ++it) {
        const std::string path = "/consent/" + escape_pointer(it.key());
        if (it.key() != "terms_url" && it.key() != "privacy_url") {
            err(path, "unknown key '" + it.key() + "'");
            continue;
        }
        if (!it.value().is_string() || !is_web_address(it.value().get<std::string>())) {
            err(path, "expected an http or https web address");
            continue;
        }
        (it.key() == "terms_url" ? game.terms_url : game.privacy_url) = it.value().get<std::string>();
    }
}

void read_clips(const nlohmann::json& c, GameDef& game, const GameJsonErrors& err) {
    if (!c.is_array()) {
        err("/clips", "expected a list of clip names");
        return;
    }
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (!c[i].is_string() || c[i].get<std::string>().empty()) err("/clips/" + std::to_string(i), "expected a clip name");
        else game.clips.insert(c[i].get<std::string>());
    }
}

// game.json's build settings: the scene list (returned), the start scene,
// the services' settings, the clips and the game-wide templates.
std::vector<std::string> read_build_settings(const nlohmann::json& gj, GameDef& game, Diagnostics& diag) {
    const GameJsonErrors err{diag, game};
    if (!gj.is_object()) {
        err("", "game.json holds an object");
        throw LoadError(std::move(diag));
    }
    check_game_keys(gj, err);
    std::vector<std::string> names = read_scene_list(gj, err);
    read_start_scene(gj, names, game, err);
    if (gj.contains("ads")) read_ads(gj["ads"], game, err);
    if (gj.contains("consent")) read_consent(gj["consent"], game, err);
    if (gj.contains("clips")) read_clips(gj["clips"], game, err);
    if (gj.contains("templates")) load_templates(gj["templates"], game.file, "/templates", nullptr, game.templates, diag);
    return names;
}

// One scene's file (or text), parsed into s.doc when it can be read.
void read_scene_file(const GameSource& src, const GameDef& game, SceneDef& s, Diagnostics& diag) {
    const std::filesystem::path file = src.folder / "scenes" / (s.name + ".json");
    s.file = file.string();
    if (src.scene_texts) {
        if (auto it = src.scene_texts->find(s.name); it != src.scene_texts->end()) parse_json_text(it->second, s.file, diag, s.doc);
        else diag.error(game.file, "/scenes", "scene '" + s.name + "' has no file " + s.file);
        return;
    }
    std::error_code ec;
    const auto st = std::filesystem::status(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        diag.error(s.file, "", "cannot read the scene file: " + ec.message());
        return;
    }
    if (!std::filesystem::is_regular_file(st)) {
        diag.error(game.file, "/scenes", "scene '" + s.name + "' has no file " + s.file);
        return;
    }
    if (!inside_folder(file, src.folder / "scenes")) {
        diag.error(s.file, "", "a scene file is a regular file inside the game's scenes/ folder (this one leads outside it)");
        return;
    }
    read_json_file(file, s.file, diag, s.doc);
}

// Every scene of the list, in build order, then the templates each declares.
void read_scenes(const GameSource& src, const std::vector<std::string>& names, GameDef& game, Diagnostics& diag) {
    for (const auto& n : names) {
        SceneDef s;
        s.name = n;
        read_scene_file(src, game, s, diag);
        game.scenes.push_back(std::move(s));
    }
    for (auto& s : game.scenes)
        if (s.doc.is_object() && s.doc.contains("templates"))
            load_templates(s.doc["templates"], s.file, "/templates", &s, s.templates, diag);
}

// A scene's templates, built into `w` (the caller drops them). The scene's
// own entities, which they may refer to, are in `scene_world` under `scene_ids`.
void build_scene_templates(const GameDef& game, const SceneDef& s, const World& scene_world,
                           const std::unordered_map<std::string, EntityId>& scene_ids, World& w, Diagnostics& diag) {
    for (const auto& [name, t] : s.templates) {
        std::unordered_map<std::string, EntityId> tids;
        LoadContext tctx{diag, game, w, t.file, {}, &tids, &scene_ids, &s, nullptr, nullptr, &scene_world};
        build_template_tree(tctx, t, nullptr, tids);
    }
}

// A scene's entities and its own templates, built into `w` and dropped again.
void build_scene_once(const GameDef& game, const SceneDef& s, World& w, Diagnostics& diag) {
    std::unordered_map<std::string, EntityId> ids;
    LoadContext ctx{diag, game, w, s.file, {}, &ids, nullptr, &s, nullptr, nullptr};
    build_entities(ctx, s.doc, ids);
    build_scene_templates(game, s, w, ids, w, diag);
    w.discard_unborn();
}

// Builds every scene and template once into a scratch run, where no hook
// runs, so that the errors of every field and reference are found now. The
// start scene is built into the run's own world exactly as a scene load
// builds it, and stays there when the game has no error; everything else is
// built into a world on the side and dropped.
void build_templates_and_scenes(const std::shared_ptr<GameDef>& game, Diagnostics& diag) {
    // The game will own the run: the run's pointer to it does not.
    std::unique_ptr<Run> scratch = make_scratch_run(std::shared_ptr<const GameDef>(std::shared_ptr<void>(), game.get()));
    World& kept = scratch->world();
    std::unique_ptr<World> side;
    const auto side_world = [&]() -> World& {
        if (!side) side = std::make_unique<World>(*scratch);
        return *side;
    };
    const int start = game->scene_index(game->start_scene);
    for (std::size_t i = 0; i < game->scenes.size(); ++i) {
        const SceneDef& s = game->scenes[i];
        if (s.doc.is_null()) continue;
        if (static_cast<int>(i) != start) {
            build_scene_once(*game, s, side_world(), diag);
            continue;
        }
        kept.scene_ids.clear();
        LoadContext ctx{diag, *game, kept, s.file, {}, &kept.scene_ids, nullptr, &s, nullptr, nullptr};
        build_entities(ctx, s.doc, kept.scene_ids);
        if (!s.templates.empty()) {
            build_scene_templates(*game, s, kept, kept.scene_ids, side_world(), diag);
            side_world().discard_unborn();
        }
    }
    for (const auto& [name, t] : game->templates) {
        std::unordered_map<std::string, EntityId> tids;
        LoadContext tctx{diag, *game, side_world(), t.file, {}, &tids, nullptr, nullptr, nullptr, nullptr};
        build_template_tree(tctx, t, nullptr, tids);
        side_world().discard_unborn();
    }
    side.reset();
    if (diag.empty() && start >= 0 && !game->scenes[static_cast<std::size_t>(start)].doc.is_null())
        game->prepared.put(start, std::move(scratch));
}

// Reads a game: game.json, each scene, then builds every scene and template
// once to check them; every error of every file is reported together.
std::shared_ptr<GameDef> load_game_from(const GameSource& src) {
    Diagnostics diag;
    std::shared_ptr<GameDef> game = new_game(src.folder);
    const nlohmann::json gj = read_game_json(src, *game, diag);
    const std::vector<std::string> names = read_build_settings(gj, *game, diag);
    read_scenes(src, names, *game, diag);
    report(diag);
    build_templates_and_scenes(game, diag);
    report(diag);
    return game;
}

}  // namespace

std::shared_ptr<GameDef> load_game(const std::filesystem::path& folder) { return load_game_from(GameSource{folder}); }

std::shared_ptr<GameDef> load_game_from_texts(const std::filesystem::path& folder, const std::string& game_json,
                                              const std::map<std::string, std::string>& scenes) {
    return load_game_from(GameSource{folder, &game_json, &scenes});
}

// --- Building into the live world ------------------------------------------------------------

void set_scratch_run_maker(ScratchRunMaker make) noexcept { scratch_run_maker = make; }

void add_scene_section(const char* key, SceneSectionCheck check) { scene_sections().push_back({key, check}); }

// --- The start scene kept by the load -----------------------------------------------------

PreparedScene::PreparedScene() noexcept = default;
PreparedScene::~PreparedScene() = default;

void PreparedScene::put(int scene_index, std::unique_ptr<Run> run) {
    std::lock_guard lock(mutex_);
    scene_index_ = scene_index;
    run_ = std::move(run);
}

std::unique_ptr<Run> PreparedScene::take(int& scene_index) {
    std::lock_guard lock(mutex_);
    scene_index = run_ ? scene_index_ : -1;
    scene_index_ = -1;
    return std::move(run_);
}

void bring_built_scene_to_life(World& world, const std::vector<Entity*>& roots) {
    // Creation hooks and OnEnable for the whole scene, in order, before any Start.
    for (Entity* r : roots) world.bring_to_life(*r);
}

void build_scene(Run& run, const GameDef& game, const SceneDef& scene) {
    Diagnostics diag;
    World& w = run.world();
    w.scene_ids.clear();
    LoadContext ctx{diag, game, w, scene.file, {}, &w.scene_ids, nullptr, &scene, nullptr, nullptr};
    std::vector<Entity*> roots = build_entities(ctx, scene.doc, w.scene_ids);
    if (!diag.empty()) throw LoadError(std::move(diag));
    bring_built_scene_to_life(w, roots);
}

Entity* build_template(Run& run, const GameDef& game, const TemplateDef& def, Entity* parent, const Vec3* position,
                       const Quat* rotation) {
    Diagnostics diag;
    World& w = run.world();
    Entity* root = nullptr;
    {
        Borrowed<CopyLists> scratch;
        LoadContext ctx{diag, game, w, def.file, {}, &scratch->ids, def.scene ? &w.scene_ids : nullptr, def.scene,
                        nullptr, nullptr};
        ctx.path.swap(scratch->path);
        root = build_template_tree(ctx, def, parent, scratch->ids);
        ctx.path.swap(scratch->path);
    }
    if (!diag.empty() || !root) {
        run.log_warning("template '" + def.name + "' could not be instantiated: " + diag.text());
        if (root) root->destroy();
        return nullptr;
    }
    // A copy that its template does not name is named after the template
    // (the pool's holders, a spawner's enemies), not "Entity".
    if (def.entity.is_object() && !def.entity.contains("name") && !def.entity.contains("id")) root->set_name(def.name);
    if (position) root->set_position(*position);
    if (rotation) root->set_rotation(*rotation);
    // What the parts make as they go live (the physics' body and joint
    // states) joins the copy's block while it has room; the next copy's
    // block is sized for that too.
    ObjectBlock* block = ObjectBlock::of(root);
    {
        const BlockScope scope(block);
        w.bring_to_life(*root);
        if (block) def.copy_bytes.note(block->asked());
    }
    return root;
}

}  // namespace gs
