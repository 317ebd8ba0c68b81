/*
 * Keeps a tree of files, folders and links in memory and answers the platform's folder, rename and
 * journal calls from it, so no disk is touched. One global State holds the tree, the log, the
 * count of open folders and the closed journals. A test calls reset first, since that makes the
 * root, then adds entries and plants refusals. The platform functions find nodes through child or
 * resolve and log the folder operations, refused ones included, before they answer. The test then
 * reads the outcome with tree, calls and open_folders.
 */
#include "fake_folders.h"

#include <cstring>
#include <map>
#include <memory>

#include "names.h"
#include "platform/forecast/planned_renames.h"
#include "platform/tree_state.h"

namespace fake_folders {
namespace {

enum class Kind { file, directory, link };

// A folder owns its children through unique_ptr, so the plain Node pointers (parent, same_as,
// those in open folders) stay valid when the vector grows. No entry is removed singly; reset drops
// the whole tree.
struct Node {
    std::string name;  // as stored now
    Kind kind = Kind::file;
    std::string target;       // a link's
    Node* same_as = nullptr;  // a bind's folder
    Node* parent = nullptr;
    std::uint64_t device = 1;
    std::uint64_t number = 0;
    std::vector<std::unique_ptr<Node>> children;
    // Each planted refusal is a flag with the answer to give. While the flag is false the answer
    // beside it is not looked at.
    bool opening_refused = false;
    platform::FolderOpening opening = platform::FolderOpening::opened;
    bool listing_refused = false;
    platform::Listing listing = platform::Listing::complete;
    bool rename_refused = false;
    platform::EntryRename rename = platform::EntryRename::done;
};

struct State {
    bool ignores_case = false;
    std::unique_ptr<Node> root;
    std::uint64_t next_number = 1;
    // Starts at 2 because the root and all that is added below it have device 1 until something is
    // mounted.
    std::uint64_t next_device = 2;
    std::vector<std::string> log;
    std::size_t open = 0;
    // The largest value stands for no limit: the open count does not reach it.
    std::size_t limit = SIZE_MAX;
    // The journals of the state folder, by name, as closed.
    std::map<std::string, std::string> journals;
};

State state;

std::string folded(const std::string& text) {
    std::string result = text;
    for (char& byte : result) byte = lower_byte(byte);
    return result;
}

// With ignores_case set, "A.TXT" and "a.txt" are one name; otherwise the bytes must agree. The
// stored spelling is kept either way.
bool same_name(const std::string& a, const std::string& b) {
    return state.ignores_case ? folded(a) == folded(b) : a == b;
}

// The child of `folder` named `name`.
Node* child(Node* folder, const std::string& name) {
    for (const auto& node : folder->children) {
        if (same_name(node->name, name)) return node.get();
    }
    return nullptr;
}

// The child of `folder` that `name` finds, or with `made`, found before
// those renames: each is entered from its new name to its old one, as the
// walk enters what its run renamed.
Node* child_as_found(Node* folder, const std::string& name, const platform::PlannedRenames* made) {
    // Without renames to undo, the names as stored now decide.
    if (made == nullptr) return child(folder, name);
    const platform::EntryId id = {folder->device, folder->number};
    const platform::PlannedRename* bearer =
        platform::planned_bearer(*made, id, name.c_str(), name.size());
    // The bearer is asked for first because a name can be both given up and taken. After b became
    // c and a became b, the name "b" must find the node now stored as "c", though the present "b"
    // also counts as moved away.
    if (bearer != nullptr) return child(folder, bearer->name_now);
    // The name exists now only because the run gave it to an entry, so before the run nothing had
    // it.
    if (platform::planned_away(*made, id, name.c_str(), name.size()) != nullptr) return nullptr;
    return child(folder, name);
}

// Empty parts are dropped: "a//b/" gives "a" and "b", and "/a" gives just "a", so a leading slash
// means the root of the fake tree. An empty path gives no parts, and resolve then stays where it
// began.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

Node* folder_of(Node* node) { return node->same_as != nullptr ? node->same_as : node; }

// Resolves `path` from `from`, links in the way followed, as child_as_found
// finds names; nullptr where nothing has that path.
Node* resolve(Node* from, const std::string& path, const platform::PlannedRenames* made,
              int depth = 0) {
    Node* at = from;
    for (const std::string& part : components(path)) {
        // The depth grows by one with each link followed, so links that lead to each other end in
        // nullptr instead of endless recursion.
        if (at == nullptr || depth > 8) return nullptr;
        // A link's target counts from the folder that holds the link: with x/l leading to "../y",
        // the path "x/l/f" is looked up as "y/f".
        if (at->kind == Kind::link) at = resolve(at->parent, at->target, made, depth + 1);
        if (at == nullptr || at->kind != Kind::directory) return nullptr;
        // A bind has no children of its own, so the walk goes on in the folder it stands for. A
        // ".." after it leads to that folder's parent, not to the place where the bind is.
        at = folder_of(at);
        if (part == ".") continue;
        // The root is its own parent, so ".." cannot leave the tree.
        at = part == ".." ? (at->parent != nullptr ? at->parent : at)
                          : child_as_found(at, part, made);
    }
    // A link at the end of the path is followed too. Code that needs the link itself must look it
    // up with child.
    if (at != nullptr && at->kind == Kind::link) {
        return resolve(at->parent, at->target, made, depth + 1);
    }
    return at;
}

// Built from the names as stored now, so the log shows a folder under its new name once it or a
// folder above it has been renamed. Entries of the root carry no "./" in front.
std::string path_of(const Node* node) {
    if (node->parent == nullptr) return ".";
    const std::string above = path_of(node->parent);
    return above == "." ? node->name : above + "/" + node->name;
}

// The folder above must have been added already, since its node is used without a check. A name
// already present is not noticed either, and child would go on finding the earlier entry.
Node* add(const std::string& path, Kind kind) {
    const std::size_t slash = path.rfind('/');
    Node* parent = slash == std::string::npos
                       ? state.root.get()
                       : resolve(state.root.get(), path.substr(0, slash), nullptr);
    auto node = std::make_unique<Node>();
    node->name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    node->kind = kind;
    node->parent = parent;
    // Taken from the parent, so what is added below a mounted folder later is on the mounted
    // device as well.
    node->device = parent->device;
    node->number = state.next_number++;
    parent->children.push_back(std::move(node));
    return parent->children.back().get();
}

Node* existing(const std::string& path) { return resolve(state.root.get(), path, nullptr); }

// Overwrites the device of everything below, so a mount inside another must be made after the
// outer one to keep a device of its own.
void set_device(Node* node, std::uint64_t device) {
    node->device = device;
    for (const auto& below : node->children) set_device(below.get(), device);
}

// Lists each folder before its contents, in the order the entries were added, as in "d/", "d/f",
// "l@". What a bind stands for is not repeated below it.
void walk_tree(const Node* node, std::vector<std::string>* out) {
    for (const auto& below : node->children) {
        const char* mark = below->kind == Kind::directory ? "/"
                           : below->kind == Kind::link    ? "@"
                                                          : "";
        out->push_back(path_of(below.get()) + mark);
        walk_tree(below.get(), out);
    }
}

}  // namespace

void reset(bool ignores_case) {
    // Frees the old tree, so folders still open from before must not be used afterwards. Numbers
    // and devices start again, which gives the same tree the same ids in every test.
    state = State{};
    state.ignores_case = ignores_case;
    state.root = std::make_unique<Node>();
    state.root->kind = Kind::directory;
    state.root->number = state.next_number++;
}

void add_file(const std::string& path) { add(path, Kind::file); }
void add_directory(const std::string& path) { add(path, Kind::directory); }
void add_link(const std::string& path, const std::string& target) {
    add(path, Kind::link)->target = target;
}
void add_bind(const std::string& path, const std::string& same_as) {
    add(path, Kind::directory)->same_as = existing(same_as);
}
void mount(const std::string& path) { set_device(existing(path), state.next_device++); }

void refuse_opening(const std::string& path, platform::FolderOpening opening) {
    Node* node = existing(path);
    node->opening_refused = true;
    node->opening = opening;
}
void refuse_listing(const std::string& path, platform::Listing listing) {
    Node* node = existing(path);
    node->listing_refused = true;
    node->listing = listing;
}
void refuse_rename(const std::string& path, platform::EntryRename rename) {
    Node* node = existing(path);
    node->rename_refused = true;
    node->rename = rename;
}
void limit_open_folders(std::size_t count) { state.limit = count; }

std::vector<std::string> tree() {
    std::vector<std::string> out;
    walk_tree(state.root.get(), &out);
    return out;
}

const std::vector<std::string>& calls() { return state.log; }

// Returns the calls without their first word: for "rename", the entry "rename d/a -> b" comes back
// as "d/a -> b". The blank in the prefix keeps a kind from matching a longer word that begins with
// it.
std::vector<std::string> calls_of(const std::string& kind) {
    std::vector<std::string> out;
    const std::string prefix = kind + " ";
    for (const std::string& call : state.log) {
        if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call.substr(prefix.size()));
    }
    return out;
}

std::size_t open_folders() { return state.open; }

}  // namespace fake_folders

namespace platform {

using fake_folders::Kind;
using fake_folders::Node;
using fake_folders::state;

// The handle belongs to the caller until close_folder deletes it; the node stays the tree's.
struct Folder {
    Node* node;  // a directory, never a bind
};

namespace {

std::string entry_path(const Folder* folder, const char* name) {
    const std::string above = fake_folders::path_of(folder->node);
    return above == "." ? name : above + "/" + name;
}

// Opens `node` (named `logged` in the log) as a folder.
FolderOpening open_node(Node* node, const std::string& logged, Folder** folder) {
    // Logged before any check, so failed attempts show up too. The planted refusal comes next and
    // wins over the kind and the limit; it is read from the node before a bind is followed, so a
    // refusal on a bind leaves the folder's own path open.
    state.log.push_back("open " + logged);
    if (node == nullptr) return FolderOpening::missing;
    if (node->opening_refused) return node->opening;
    if (node->kind != Kind::directory) return FolderOpening::not_a_folder;
    if (state.open == state.limit) return FolderOpening::too_many_open;
    ++state.open;
    *folder = new Folder{fake_folders::folder_of(node)};
    return FolderOpening::opened;
}

// The status tells what a link leads to, while the other facts describe the entry itself. A link
// to a folder has the status directory, yet also link true and its own number.
NameFacts facts_of(Node* node, const PlannedRenames* made) {
    NameFacts facts;
    if (node == nullptr) return facts;
    Node* seen = node;
    if (node->kind == Kind::link) {
        seen = fake_folders::resolve(node->parent, node->target, made);
        // A link that leads nowhere, round in a circle or to a file gets the status file.
        if (seen == nullptr || seen->kind != Kind::directory) seen = nullptr;
    }
    facts.status =
        seen != nullptr && seen->kind == Kind::directory ? NameStatus::directory : NameStatus::file;
    facts.regular_file = node->kind == Kind::file;
    facts.link = node->kind == Kind::link;
    // For a bind this is the bind's own number, whereas folder_id of the opened bind gives the
    // number of the folder it stands for.
    facts.entry = {node->device, node->number};
    return facts;
}

// Whether another entry of the folder has the name `to`.
bool taken_by_another(Folder* folder, Node* entry, const char* to) {
    // Nodes are compared, not names: where case is ignored, renaming "a" to "A" finds the entry
    // itself, which does not count as taken.
    Node* holder = fake_folders::child(folder->node, to);
    return holder != nullptr && holder != entry;
}

}  // namespace

FolderOpening open_folder(const char* path, Folder** folder) {
    // An empty path means the root, the fake's current folder.
    const std::string text = *path != '\0' ? path : ".";
    return open_node(fake_folders::resolve(state.root.get(), text, nullptr), text, folder);
}

FolderOpening open_subfolder(Folder* parent, const char* name, Folder** folder) {
    // Unlike open_folder this does not resolve, so a link is not followed and gives not_a_folder
    // even if it leads to one.
    return open_node(fake_folders::child(parent->node, name), entry_path(parent, name), folder);
}

FolderOpening open_parent_folder(Folder* folder, Folder** parent) {
    state.log.push_back("parent " + fake_folders::path_of(folder->node));
    if (state.open == state.limit) return FolderOpening::too_many_open;
    ++state.open;
    // At the root this opens the root again. A caller climbing up sees that it has arrived when
    // folder_id stays the same.
    Node* above = folder->node->parent != nullptr ? folder->node->parent : folder->node;
    *parent = new Folder{above};
    return FolderOpening::opened;
}

void close_folder(Folder* folder) {
    state.log.push_back("close " + fake_folders::path_of(folder->node));
    --state.open;
    delete folder;
}

bool tells_case_apart(Folder* /*folder*/) { return !state.ignores_case; }

EntryId folder_id(const Folder* folder) { return {folder->node->device, folder->node->number}; }

Listing list_folder(Folder* folder,
                    bool (*take)(void* context, const char* name, std::size_t length,
                                 ListedName kind),
                    void* context) {
    state.log.push_back("list " + fake_folders::path_of(folder->node));
    if (folder->node->listing_refused) return folder->node->listing;
    for (const auto& node : folder->node->children) {
        // The callback returns false to stop, and that is reported as lack of memory.
        if (!take(context, node->name.c_str(), node->name.size(), ListedName::usable)) {
            return Listing::out_of_memory;
        }
    }
    return Listing::complete;
}

NameFacts entry_status(Folder* folder, const char* name) {
    state.log.push_back("status " + entry_path(folder, name));
    return facts_of(fake_folders::child(folder->node, name), nullptr);
}

NameFacts entry_status_as_found(Folder* folder, const char* name, const PlannedRenames& made) {
    state.log.push_back("status " + entry_path(folder, name));
    // `name` itself is looked up as it is now; the renames are undone only along the path of a
    // link's target.
    return facts_of(fake_folders::child(folder->node, name), &made);
}

NameFacts forecast_entry_status(Folder* folder, const char* name) {
    return entry_status(folder, name);
}

NameFacts entry_status_and_identity(Folder* folder, const char* name, EntryIdentity* identity) {
    const NameFacts facts = entry_status(folder, name);
    *identity = EntryIdentity{};
    // Where nothing has the name, the identity stays as just reset, with no part filled in.
    if (const Node* entry = fake_folders::child(folder->node, name)) {
        identity->parts = identity_number;
        identity->kind = entry->kind == Kind::link ? 3 : entry->kind == Kind::directory ? 2 : 1;
        identity->number = entry->number;
    }
    return facts;
}

// A rename here is one step: no temporary name is ever watched.
EntryRename rename_in_folder(Folder* folder, const char* from, const char* to,
                             const NameFacts& /*facts*/, const TemporaryWatch* /*watch*/,
                             TemporaryName* /*left_as*/) {
    state.log.push_back("rename " + entry_path(folder, from) + " -> " + to);
    Node* entry = fake_folders::child(folder->node, from);
    if (entry == nullptr) return EntryRename::refused;
    if (entry->rename_refused) return entry->rename;
    if (taken_by_another(folder, entry, to)) return EntryRename::target_exists;
    // Only the name changes. The node keeps its number, its place in the listing and its children,
    // so folders open on it or below it go on working.
    entry->name = to;
    return EntryRename::done;
}

EntryRename forecast_rename_in_folder(Folder* folder, const char* from, const char* to,
                                      const NameFacts& /*facts*/, PlannedTarget target) {
    state.log.push_back("forecast " + entry_path(folder, from) + " -> " + to);
    Node* entry = fake_folders::child(folder->node, from);
    if (entry == nullptr) return EntryRename::refused;
    if (entry->rename_refused) return entry->rename;
    // The tree is left alone by a forecast, so it still shows names that planned renames would
    // have freed or taken. With b to c planned before a to b, the target "b" is freed and the
    // answer is done, although the tree still has a "b".
    switch (target) {
        case PlannedTarget::held_by_another: return EntryRename::target_exists;
        case PlannedTarget::freed: return EntryRename::done;
        case PlannedTarget::as_found: break;
    }
    return taken_by_another(folder, entry, to) ? EntryRename::target_exists : EntryRename::done;
}

// The journal of a walk's run: held in memory, in a state folder "/state".
struct JournalFile {
    std::string name;
    // Reaches state.journals only at close_journal; until then create_journal and rename_journal
    // do not see this journal.
    std::string bytes;
};

void read_current_folder() {}

std::size_t absolute_path(const char* path, char* absolute, std::size_t size) {
    const std::string whole = std::string("/") + path;
    // Copied only if the text and its closing zero fit. The length is returned in any case, so a
    // result of `size` or more means that nothing was written: "a" gives "/a" and 2, and needs
    // room for 3.
    if (whole.size() < size) std::memcpy(absolute, whole.c_str(), whole.size() + 1);
    return whole.size();
}

RunStamp run_stamp() {
    RunStamp stamp;
    // Fixed values, so each run gets the same stamp.
    stamp.start = 1;
    stamp.process = 1;
    std::memcpy(stamp.host, "fake", sizeof "fake");
    return stamp;
}

JournalOpening create_journal(const char* name, JournalFile** file) {
    if (state.journals.count(name) != 0) return JournalOpening::refused;
    *file = new JournalFile{name, {}};
    return JournalOpening::opened;
}

bool append_to_journal(JournalFile* file, const void* bytes, std::size_t size) {
    file->bytes.append(static_cast<const char*>(bytes), size);
    return true;
}

bool sync_journal(JournalFile* /*file*/) { return true; }

bool close_journal(JournalFile* file) {
    state.journals[file->name] = file->bytes;
    delete file;
    return true;
}

bool rename_journal(const char* from, const char* to) {
    const auto found = state.journals.find(from);
    // An existing journal is never replaced, and renaming one to its own name fails as well.
    if (found == state.journals.end() || state.journals.count(to) != 0) return false;
    // Inserting into a std::map leaves its iterators valid, so `found` can still be read here and
    // erased after.
    state.journals[to] = found->second;
    state.journals.erase(found);
    return true;
}

const char* state_folder() { return "/state"; }

// The walk's tests take PATHs, never a list of names.
InputOpening open_input(const char* /*path*/, Input** /*input*/) { return InputOpening::missing; }
InputRead read_input(Input* /*input*/, char* /*bytes*/, std::size_t /*room*/,
                     std::size_t* /*count*/) {
    return InputRead::failed;
}
void close_input(Input* /*input*/) {}

bool is_terminal(OutputStream /*stream*/) { return false; }
// The clock stands still: the time between two readings is always 0.
std::uint64_t milliseconds_now() { return 0; }

}  // namespace platform
