/*
 * Round-trips message catalogues through disk and database: a test writes source text, syncs it
 * into an in-memory database, has the materializer render the file again, then inspects the
 * result. The fixture holds the temporary project directory, database and config that its helpers
 * share, so a test opens the fixture before it syncs, and syncs before it expects output. Rendered
 * text is judged by exact comparison, by a model of semantic hashes, or by the words it keeps. The
 * remaining tests cover locale filtering and the refusals: an unknown project, stored paths that
 * are not acceptable, and a catalogue that is a symbolic link.
 */
#include "db/materialize.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "compiler/source_parser.h"
#include "config/config_test_support.h"
#include "db/disk_sync.h"
#include "status/hash.h"

namespace lingrove::db {
namespace {

using lingrove::testing::read_file;
using lingrove::testing::TempDir;
using lingrove::testing::write_file;
namespace fs = std::filesystem;

class MaterializeTest : public ::testing::Test {
 protected:
  // Can be called repeatedly within one test: each call replaces the database with an empty one,
  // while the files under dir_ stay as they are. The fixed-point test relies on this.
  void open(SourceFormat format, std::vector<std::string> locales = {"en", "de"}) {
    auto connection = Connection::open_in_memory();
    ASSERT_TRUE(connection.ok());
    auto opened = init_connection(std::move(*connection), std::nullopt, false);
    ASSERT_TRUE(opened.ok());
    db_.emplace(std::move(*opened));
    config_.project.name = "app";
    config_.project.source_locale = "en";
    config_.project.locales = std::move(locales);
    config_.project.source_format = format;
  }

  fs::path locales() const { return dir_.path() / "locales"; }

  // Uses EXPECT because ASSERT needs a void function; after a failure the test goes on with a
  // default report.
  SyncReport sync() {
    auto report = sync_project_from_disk(*db_, dir_.path(), config_);
    EXPECT_TRUE(report.ok()) << report.error().display();
    return report.ok() ? *report : SyncReport{};
  }

  MaterializeReport materialize(std::optional<std::string> locale = std::nullopt) {
    auto report = materialize_project(*db_, dir_.path(), config_, locale);
    EXPECT_TRUE(report.ok()) << report.error().display();
    return report.ok() ? *report : MaterializeReport{};
  }

  // Every message and term with its comment, value and attributes, by semantic hash.
  std::vector<std::string> model_of(const std::string& text) const {
    // The parser follows the configured format, so open() must run first. Path and locale are
    // fixed, so two texts can differ only by their content.
    const ParseOutput parsed = source_parser_for(config_.project.source_format).parse(text, "x", "en");
    std::vector<std::string> out;
    auto describe = [&](const std::string& id, const OptionalText& comment, const Pattern* value,
                        const OrderedMap<Pattern>& attributes) {
      // A missing comment is written as "-" and a missing value as "none". The login message of
      // the Fluent test thus becomes "login About the login none .placeholder=" followed by a
      // hash.
      std::string line = id + " " + comment.value_or("-") + " " +
                         (value ? std::to_string(semantic_hash(*value)) : std::string("none"));
      for (const auto& [name, pattern] : attributes) line += " ." + name + "=" + std::to_string(semantic_hash(pattern));
      out.push_back(line);
    };
    for (const auto& [id, message] : parsed.resource.messages) {
      describe(std::string(id), message.comment, message.value ? &*message.value : nullptr, message.attributes);
    }
    // The "-" prefix keeps a term apart from a message with the same name.
    for (const auto& [id, term] : parsed.resource.terms) describe("-" + id, term.comment, &term.value, term.attributes);
    // Only the number of resource comments enters the model; their wording is covered by the exact
    // comparison in the Fluent test.
    out.push_back("resource comments: " + std::to_string(parsed.resource.resource_comments.size()));
    return out;
  }

  void expect_round_trip(const fs::path& file, const std::string& text) {
    write_file(file, text);
    sync();
    // With the old file gone, nothing can be carried over from it, so everything read back below
    // comes from the database rows.
    fs::remove(file);
    const MaterializeReport report = materialize();
    ASSERT_FALSE(report.written.empty());
    const std::string written = read_file(file);
    EXPECT_EQ(model_of(written), model_of(text)) << written;
    // Zero ingested files shows that the recorded fingerprint matches the text just written.
    EXPECT_EQ(sync().files_ingested, 0u);
  }

  TempDir dir_;
  // Empty until open() has run; sync() and materialize() dereference it unchecked.
  std::optional<TranslationDatabase> db_;
  LingroveConfig config_;
};

TEST_F(MaterializeTest, FluentRendersAndRoundTrips) {
  open(SourceFormat::Fluent);
  const std::string text =
      "### Resource one\n###\n###   indented\n\n"
      "hello = Hello\nbye = Bye\n"
      "# About the login\nlogin =\n    .placeholder = Email\n"
      "multi =\n    first\n\n    second\n"
      "count = { $n ->\n    [one] One item\n   *[other] { $n } items\n}\n"
      "deep = { $n ->\n[0] None\n*[other] Some\n  }\n"
      "-brand = Acme\n    .short = A\n";
  write_file(locales() / "en.ftl", text);
  sync();
  fs::remove(locales() / "en.ftl");
  const MaterializeReport report = materialize();
  ASSERT_EQ(report.written.size(), 1u);
  EXPECT_EQ(report.written[0], locales() / "en.ftl");
  const std::string written = read_file(locales() / "en.ftl");
  // One-line entries such as hello and bye stay adjacent, while an entry with a comment or several
  // lines is set off by a blank line. The blank line inside multi comes back as four spaces, and
  // select variants and closing braces all move to a four-space indent, whatever the input used.
  EXPECT_EQ(written,
            "### Resource one\n###\n###   indented\n\n"
            "hello = Hello\nbye = Bye\n\n"
            "# About the login\nlogin =\n    .placeholder = Email\n\n"
            "multi =\n    first\n    \n    second\n\n"
            "count =\n    { $n ->\n    [one] One item\n    *[other] { $n } items\n    }\n\n"
            "deep =\n    { $n ->\n    [0] None\n    *[other] Some\n    }\n\n"
            "-brand = Acme\n    .short = A\n");
  // The layout has changed but the hashes must not.
  EXPECT_EQ(model_of(written), model_of(text));
  EXPECT_EQ(sync().files_ingested, 0u);
}

TEST_F(MaterializeTest, Mf2RoundTripsIndentationAndBlankLines) {
  open(SourceFormat::IcuV2);
  expect_round_trip(locales() / "de" / "app" / "main.mf2",
                    "# Greeting\nhello = Hello {$name}\nempty = {{}}\n"
                    "nested =\n  .input {$n :number}\n  .match $n\n      one {{One}}\n      * {{Many}}\n"
                    "para = first\n\n    second\n");
}

TEST_F(MaterializeTest, Mf2EmptyBodyAndNoAttributes) {
  open(SourceFormat::IcuV2);
  write_file(locales() / "en.mf2", "a = x\nb =\nc = y\n");
  sync();
  materialize();
  // An empty body is rendered as the explicit empty pattern {{}}, and its neighbours keep their
  // order.
  EXPECT_EQ(read_file(locales() / "en.mf2"), "a = x\nb = {{}}\nc = y\n");
}

TEST_F(MaterializeTest, FiltersAndUnknownProjects) {
  open(SourceFormat::Fluent);
  // No sync has run yet, so the project has no row; that is an error, not an empty report.
  auto missing = materialize_project(*db_, dir_.path(), config_, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            "storage error: project at " + dir_.path().string() + " is not initialized in the database");

  write_file(locales() / "en.ftl", "a = x\n");
  write_file(locales() / "de.ftl", "a = y\n");
  sync();
  // Locales match exactly: "DE" selects no row and succeeds with nothing written.
  EXPECT_EQ(materialize("DE").written.size(), 0u);
  EXPECT_EQ(materialize("de").written, std::vector<fs::path>{locales() / "de.ftl"});
}

TEST_F(MaterializeTest, StoredPathsAreCheckedBeforeAnyWrite) {
  open(SourceFormat::Fluent);
  write_file(locales() / "en.ftl", "a = x\n");
  write_file(locales() / "de" / "m.ftl", "a = y\n");
  sync();
  // Each pair holds the SQL that alters a row and the path the error must show. For the de rows
  // that path is locale, slash, rel_path, so '/tmp/evil.ftl' appears as "de//tmp/evil.ftl"; the
  // flat en row shows its rel_path alone.
  const std::string cases[][2] = {
      {"UPDATE source_files SET rel_path = '../../evil.ftl' WHERE locale = 'de'", "de/../../evil.ftl"},
      {"UPDATE source_files SET rel_path = '/tmp/evil.ftl' WHERE locale = 'de'", "de//tmp/evil.ftl"},
      {"UPDATE source_files SET rel_path = 'a//b.ftl' WHERE locale = 'de'", "de/a//b.ftl"},
      {"UPDATE source_files SET rel_path = 'm.ftl', locale = '../x' WHERE locale = 'de'", "../x/m.ftl"},
      {"UPDATE source_files SET rel_path = '' WHERE locale = 'en'", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db_->connection().execute("SAVEPOINT t").ok());
    ASSERT_TRUE(db_->connection().execute(c[0]).ok());
    // Removed so that its reappearance would reveal a write by the refused run.
    fs::remove(locales() / "en.ftl");
    auto report = materialize_project(*db_, dir_.path(), config_, std::nullopt);
    ASSERT_FALSE(report.ok()) << c[0];
    EXPECT_EQ(report.error().display(), std::string("storage error: invalid stored source path '") + c[1] + "'");
    EXPECT_FALSE(fs::exists(locales() / "en.ftl")) << c[0];
    // ROLLBACK TO restores the row but leaves the savepoint open, hence the RELEASE. The next case
    // needs the original rows, since its WHERE clause looks for the original locale.
    ASSERT_TRUE(db_->connection().execute("ROLLBACK TO t; RELEASE t").ok());
  }
}

// Catalogues stitched from lines of every kind, broken ones and repeated keys included: a sync
// into an empty database and a materialization reach a fixed point at once, and no word of the
// file is lost.
TEST_F(MaterializeTest, MixedCataloguesReachAFixedPointInOneCycle) {
  // "@" stands for the line's number.
  const std::vector<std::string> fluent_lines = {
      "k@ = Value", "k@ =\n    .attr = A", "k@ = V\n    .multi =\n        l1\n            l2", "# comment @",
      "## group @", "### res @", "", "bad@ = { $x", "} stray @", "   indented @", "-t@ = Term",
      "k@ = { $n ->\n    [one] One\n   *[other] Many\n}", "just words @", "k@ = a\n    b",
      "# about dup @\ndup = once @", "-dup = again @"};
  const std::vector<std::string> mf2_lines = {
      "k@ = Value", "k@ = {{$x}} end", "# comment @", "## group @", "### res @", "", "bad@ = {$x",
      "   indented @", "just words @", "k@ =\n    first\n      second", "k@ = .bad {{",
      "# about dup @\ndup = once @"};
  const auto words = [](const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.insert(word);
    return out;
  };
  // The fixed seed repeats the same catalogues on every run. Both formats draw from this one
  // generator, so adding a line kind changes all later texts.
  std::mt19937 random(29);
  for (const SourceFormat format : {SourceFormat::Fluent, SourceFormat::IcuV2}) {
    const auto& kinds = format == SourceFormat::Fluent ? fluent_lines : mf2_lines;
    const fs::path file = locales() / (format == SourceFormat::Fluent ? "en.ftl" : "en.mf2");
    for (int round = 0; round < 80; ++round) {
      std::string text;
      const int count = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < count; ++i) {
        std::string line = kinds[random() % kinds.size()];
        // Replaces the first '@' only: the commented dup piece at index 2 becomes "# about dup 2"
        // and "dup = once @". The key dup has no number, so it can repeat within a file.
        if (const std::size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, std::to_string(i));
        text += line + "\n";
      }
      // About one file in five ends without a newline. Every piece appends one, so text is never
      // empty here.
      if (random() % 5 == 0) text.pop_back();
      write_file(file, text);
      std::string cycles[2];
      for (std::string& written : cycles) {
        // A fresh database makes the file on disk the only link between cycles: the second reads
        // just what the first wrote.
        open(format, {"en"});
        sync();
        materialize();
        written = read_file(file);
      }
      EXPECT_EQ(cycles[1], cycles[0]) << text;
      std::set<std::string> lost;
      const std::set<std::string> kept = words(cycles[0]);
      // Sets ignore order, spacing and repetition, and words added by rendering are not reported.
      for (const std::string& word : words(text)) {
        if (!kept.contains(word)) lost.insert(word);
      }
      EXPECT_TRUE(lost.empty()) << text << "\n" << cycles[0];
      fs::remove(file);
    }
  }
}

// A catalogue that is a link is written neither at its target nor over the link.
TEST_F(MaterializeTest, ALinkedCatalogueIsRefused) {
  open(SourceFormat::Fluent, {"en"});
  write_file(dir_.path() / "real" / "en.ftl", "a = x\n");
  fs::create_directories(locales());
  fs::create_symlink(dir_.path() / "real" / "en.ftl", locales() / "en.ftl");
  sync();
  // Makes the target differ from the stored "a = x", so a write through the link would be visible.
  write_file(dir_.path() / "real" / "en.ftl", "stale\n");
  auto report = materialize_project(*db_, dir_.path(), config_, std::nullopt);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().display(),
            "storage error: refusing to write '" + (locales() / "en.ftl").string() + "': it is a symbolic link");
  // Replacing the link with a regular file would fail here; writing through it would fail on the
  // next check.
  EXPECT_TRUE(fs::is_symlink(locales() / "en.ftl"));
  EXPECT_EQ(read_file(dir_.path() / "real" / "en.ftl"), "stale\n");
}

}  // namespace
}  // namespace lingrove::db
