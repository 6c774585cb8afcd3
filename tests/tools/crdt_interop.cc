// Writes CRDT documents for the Automerge interoperability check and reads the documents that
// the reference implementation writes, printing their content as JSON.
//
//   crdt_interop write DIR   writes NAME.bin (saved bytes) and NAME.json (content and heads)
//   crdt_interop read FILE   prints {"content": ..., "heads": [...]} of a saved document
//   crdt_interop db FILE     fills a translation database with documents, changes and snapshots
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "db/crdt/document.h"
#include "db/database.h"
#include "db/doc_storage.h"
#include "db/sha256.h"

namespace {

using namespace lingrove::db::crdt;
namespace fs = std::filesystem;

// Builds sample documents and saves them in binary form beside a JSON rendering, or loads a saved
// document and prints the same rendering, so two implementations can be compared on content and
// heads. Writing takes its documents from catalogue and concurrent; reading also checks a save and
// load round trip. Both end in describe, which starts at the root map and recurses through
// render_object and render. The database mode produces no JSON and goes through the storage
// functions instead. A failed CRDT call checked by must ends the process, so the builders can
// chain calls without handling errors.
std::string quote(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Declared ahead because render and render_object call each other for nested values.
std::string render(const Document& doc, const Value& value);

std::string render_object(const Document& doc, ObjId id, ObjType type) {
  // Text objects are wrapped under "text" and plain strings under "str", so the two stay distinct
  // in the JSON even when their characters are equal.
  if (type == ObjType::Text) return "{\"text\":" + quote(doc.text(id)) + "}";
  std::string out;
  if (type == ObjType::List) {
    out = "[";
    for (std::size_t i = 0; i < doc.length(id); ++i) {
      if (i > 0) out += ",";
      out += render(doc, doc.get(id, i));
    }
    return out + "]";
  }
  out = "{";
  bool first = true;
  for (const std::string& key : doc.keys(id)) {  // in byte order
    if (!first) out += ",";
    first = false;
    out += quote(key) + ":" + render(doc, doc.get(id, key));
  }
  return out + "}";
}

// An absent value and a stored null both give null. Signed and unsigned integers also render
// alike, so the JSON does not show which integer type was stored.
std::string render(const Document& doc, const Value& value) {
  if (value.kind == Value::Kind::Object) return render_object(doc, value.object, value.object_type);
  if (value.kind == Value::Kind::Absent) return "null";
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          char buffer[64];
          // Seventeen significant digits are enough to tell any two different doubles apart; 0.25
          // still prints as 0.25.
          std::snprintf(buffer, sizeof(buffer), "%.17g", v);
          return buffer;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "{\"str\":" + quote(v) + "}";
        } else {
          // A bare string cannot be mistaken for document content, since real strings are always
          // wrapped in an object.
          return "\"unsupported\"";
        }
      },
      value.scalar);
}

std::string describe(const Document& doc) {
  std::string out = "{\"content\":" + render_object(doc, kRoot, ObjType::Map) + ",\"heads\":[";
  bool first = true;
  // Heads keep the order in which the document returns them; nothing is sorted here.
  for (const auto& h : doc.heads()) {
    if (!first) out += ",";
    first = false;
    out += quote(lingrove::db::to_hex(h));
  }
  return out + "]}";
}

// Binary mode keeps line ends as they are on every platform, and the temporary stream is closed at
// the end of the statement.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Takes the outcome by value so that the result can be moved out, which spares a copy of a whole
// Document.
template <class T>
T must(Outcome<T> outcome) {
  if (auto* error = std::get_if<Error>(&outcome)) {
    std::fprintf(stderr, "crdt_interop: %s\n", error->text.c_str());
    std::exit(1);
  }
  return std::move(std::get<T>(outcome));
}

// Overload for calls that have no result to hand back: an empty optional means success.
void must(std::optional<Error> error) {
  if (error) {
    std::fprintf(stderr, "crdt_interop: %s\n", error->text.c_str());
    std::exit(1);
  }
}

// A catalogue as the translation database keeps it, edited over several changes.
Document catalogue(std::vector<Bytes>& changes) {
  // Each of the three commits below appends its change bytes to the caller's vector, so the caller
  // receives the finished document as well as the steps that lead to it.
  Document doc;
  must(doc.put(kRoot, "schema_version", std::uint64_t{1}));
  must(doc.put(kRoot, "source_format", std::string("fluent")));
  const ObjId files = must(doc.put_object(kRoot, "files", ObjType::Map));
  const ObjId messages = must(doc.put_object(kRoot, "messages", ObjType::Map));
  must(doc.put_object(kRoot, "terms", ObjType::Map));
  must(doc.put_object(kRoot, "annotations", ObjType::Map));
  // Both results are dereferenced without a test, which relies on the puts above having left
  // something to commit.
  changes.push_back(*doc.change_bytes(*doc.commit()));

  const ObjId file = must(doc.put_object(files, "main.ftl", ObjType::Map));
  must(doc.put(file, "is_flat_file", false));
  const ObjId order = must(doc.put_object(file, "entry_order", ObjType::List));
  must(doc.insert(order, 0, std::string("greeting")));
  must(doc.insert(order, 1, std::string("farewell")));
  for (const char* key : {"greeting", "farewell"}) {
    const ObjId entry = must(doc.put_object(messages, key, ObjType::Map));
    must(doc.put(entry, "file", std::string("main.ftl")));
    const ObjId body = must(doc.put_object(entry, "body", ObjType::Text));
    // The text holds characters made of several code points: the hand is followed by a skin tone
    // modifier, and the e by a separate combining accent. Positions counted in bytes, code points
    // or visible characters therefore differ.
    must(doc.update_text(body, std::string("Hello, { $name }! 👋🏽 e\u0301")));
    must(doc.put_object(entry, "attributes", ObjType::Map));
    // Stores an explicit null, so the key exists; for "greeting" it is later replaced by a text
    // object.
    must(doc.put(entry, "comment", std::monostate{}));
  }
  changes.push_back(*doc.change_bytes(*doc.commit(std::string("sync 1 file"), 1700000000000)));

  const ObjId greeting = doc.get(messages, "greeting").object;
  // The new text changes only the modifier of the hand, so old and new differ inside one visible
  // character.
  must(doc.update_text(doc.get(greeting, "body").object, "Hi, { $name }! 👋🏿"));
  const ObjId comment = must(doc.put_object(greeting, "comment", ObjType::Text));
  must(doc.update_text(comment, "Shown on the start page"));
  must(doc.delete_key(messages, "farewell"));
  // Index 1 is "farewell", so the order list stays in step with the message removed just above.
  must(doc.delete_index(order, 1));
  must(doc.put(kRoot, "count", std::int64_t{-42}));
  must(doc.put(kRoot, "ratio", 0.25));
  changes.push_back(*doc.change_bytes(*doc.commit()));
  return doc;
}

// Three actors edit one document concurrently; every one takes the others' changes.
Document concurrent() {
  Document base;
  const ObjId list = must(base.put_object(kRoot, "list", ObjType::List));
  const ObjId text = must(base.put_object(kRoot, "text", ObjType::Text));
  must(base.update_text(text, "base"));
  must(base.insert(list, 0, std::string("a")));
  // All peers load these same bytes, which is why the list and text ids taken from the base are
  // valid in each of them.
  const Bytes saved = base.save();
  std::vector<Document> peers;
  std::vector<Bytes> edits;
  for (int p = 0; p < 3; ++p) {
    Document peer = must(Document::load(saved));
    // All three peers write the same key, which leaves a conflict to be resolved on merging.
    must(peer.put(kRoot, "winner", std::int64_t{p}));
    must(peer.insert(list, 1, std::string("from ") + std::to_string(p)));
    // Cuts p characters at position 2 and inserts there, so the deletions overlap: "base" becomes
    // "ba✓0se", "ba✓1e" and "ba✓2".
    must(peer.splice_text(text, 2, p, std::string("✓") + std::to_string(p)));
    // Removes "a", the element after which every peer has just inserted its own.
    if (p == 1) must(peer.delete_index(list, 0));
    peer.commit();
    edits.push_back(peer.save_incremental());
    peers.push_back(std::move(peer));
  }
  // The first peer also gets its own edit back, so loading must accept changes it already holds.
  for (const Bytes& e : edits) must(peers[0].load_incremental(e));
  // An element of a vector is not moved implicitly on return; without the move it would be copied.
  return std::move(peers[0]);
}

int write_all(const fs::path& dir) {
  fs::create_directories(dir);
  std::vector<Bytes> changes;
  Document doc = catalogue(changes);
  write_file(dir / "catalogue.bin", doc.save());
  write_file(dir / "catalogue.json", describe(doc));
  Bytes all;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    write_file(dir / ("change-" + std::to_string(i) + ".chg"), changes[i]);
    // Joins the raw changes in commit order, so each one follows those it builds on.
    all.insert(all.end(), changes[i].begin(), changes[i].end());
  }
  write_file(dir / "changes.bin", all);
  // Describes the same document as catalogue.json, since applying all the changes must lead to the
  // same content and heads.
  write_file(dir / "changes.json", describe(doc));
  Document merged = concurrent();
  write_file(dir / "concurrent.bin", merged.save());
  write_file(dir / "concurrent.json", describe(merged));
  return 0;
}

int read_one(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Document doc = must(Document::load(bytes));
  std::printf("%s\n", describe(doc).c_str());
  // Saving and loading again must keep the document.
  Document again = must(Document::load(doc.save()));
  // Comparing the renderings covers content and heads together. The JSON is already on standard
  // output by now, so a mismatch shows only in the exit status and the error stream.
  if (describe(again) != describe(doc)) {
    std::fprintf(stderr, "crdt_interop: %s changed through save and load\n", path.c_str());
    return 1;
  }
  return 0;
}

// A project with two locales, 70 syncs of one (past a snapshot rewrite), and search rows.
int fill_database(const fs::path& path) {
  auto db = lingrove::db::open_database_at(path);
  if (!db) {
    std::fprintf(stderr, "crdt_interop: %s\n", db.error().display().c_str());
    return 1;
  }
  auto& c = db->connection();
  const auto ok = [](const auto& result) {
    if (!result) {
      std::fprintf(stderr, "crdt_interop: %s\n", result.error().display().c_str());
      std::exit(1);
    }
  };
  // The calls below use project id 1, which relies on this being the first project row in the
  // database.
  ok(c.execute("INSERT INTO projects (canonical_root, name, source_format, source_locale, source_dir, created_at, "
               "updated_at) VALUES ('/srv/app', 'app', 'fluent', 'en', 'locales', 0, 0)"));
  for (const char* locale : {"en", "de"}) {
    for (int sync = 0; sync < (std::string(locale) == "de" ? 70 : 2); ++sync) {
      // The document is loaded afresh for each sync, so every change builds on what the previous
      // pass stored, including its change count.
      auto doc = lingrove::db::load_or_create_locale_doc(c, 1, locale, true);
      ok(doc);
      lingrove::db::DocEntry entry{"main.ftl", "Text " + std::to_string(sync) + " 👋🏽", std::nullopt, {}};
      // The remainder cycles through k0 to k4, so later syncs overwrite earlier entries: in "de",
      // k0 is last written by sync 65 and holds "Text 65".
      ok(lingrove::db::put_doc_entry(doc->doc, "messages", "k" + std::to_string(sync % 5), entry));
      ok(lingrove::db::persist_locale_doc_change(c, doc->doc_id, doc->doc, doc->change_count,
                                                 db->local_person().id, "interop", std::string("sync")));
    }
  }
  ok(c.execute("INSERT INTO search_documents (scope_key, project_id, locale, doc_type, entry_key, source_ref, "
               "content, updated_at) VALUES ('p:1', 1, 'de', 'message', 'k0', 'm:k0', 'Übersetzung', 0)"));
  return 0;
}

}  // namespace

// Wrong usage returns 2, which keeps it apart from the 1 of a run that failed.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "write") return write_all(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "read") return read_one(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "db") return fill_database(argv[2]);
  std::fprintf(stderr, "usage: crdt_interop write DIR | read FILE | db FILE\n");
  return 2;
}
