/*
 * Unit checks of the server's helpers, called directly with no running service: cleaning uploaded
 * file names and validating storage keys, percent coding, naming of temporary files, calendar
 * dates, loading secrets, and opening the database schema. Tests that touch disk make a temporary
 * directory with the shared test helper and remove it when done.
 */
#include <gtest/gtest.h>

#include "common.hpp"
#include "db.hpp"
#include "files.hpp"
#include "helpers.hpp"
#include "secrets.hpp"
#include "service.hpp"

namespace fs = std::filesystem;
using namespace orvantide::server;

// Each raw name is paired with its cleaned form. Directory parts are dropped for both slash kinds,
// a name left empty or ".." becomes "file", leading spaces and dots go, and each byte outside the
// kept set becomes "_", so the two-byte é gives "__". The literal "x\ny\0z" stops at its NUL, so
// the input is "x\ny" and only the newline is dropped.
TEST(Units, FileNamesAndStorageKeys) {
  struct Case {
    const char* in;
    const char* out;
  } names[] = {
      {"paper.pdf", "paper.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\win.ini", "win.ini"},
      {"..", "file"},
      {"", "file"},
      {"  .hidden", "hidden"},
      {"Résumé (1).pdf", "R__sum__ _1_.pdf"},
      {"a/b/", "file"},
      {"x\ny\0z", "xy"},
  };
  for (auto& c : names) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
  // A 304-character name is cut to the 120-character cap.
  EXPECT_EQ(safe_file_name(std::string(300, 'a') + ".pdf").size(), 120u);

  // Accepted keys have exactly four segments, uploads/<user>/<id>/<name>, and the name may hold a
  // space. Refused are ".." in any segment, an extra segment, another prefix, an empty name, a
  // leading slash and a dot in the user segment.
  EXPECT_TRUE(is_valid_storage_key("uploads/abc123/def456/paper.pdf"));
  EXPECT_TRUE(is_valid_storage_key("uploads/abc123/def456/My Paper.pdf"));
  for (const char* bad : {"uploads/abc/def/../x.pdf", "uploads/abc/../def/x.pdf",
                          "uploads/abc/def/x/y.pdf", "other/abc/def/x.pdf", "uploads/abc/def/",
                          "uploads/abc/def/..", "/uploads/abc/def/x.pdf", "uploads/a.b/def/x.pdf"})
    EXPECT_FALSE(is_valid_storage_key(bad)) << bad;
  EXPECT_EQ(storage_key_user("uploads/u1/r/x.pdf"), "u1");
  // Space becomes %20 and "%" becomes %25 while slashes stay. Decoding reverses this, and a
  // truncated escape gives a false result.
  EXPECT_EQ(encode_path("uploads/u/r/My Paper%.pdf"), "uploads/u/r/My%20Paper%25.pdf");
  EXPECT_EQ(decode_percent("My%20Paper%25.pdf"), "My Paper%.pdf");
  EXPECT_FALSE(decode_percent("bad%2"));
}

// Storage keys are checked by cleaning their name again, so a cleaned name
// must come back unchanged, however long or odd the original.
TEST(Units, CleanedFileNamesAreStableAndMakeValidKeys) {
  // Each name sits at the edge of the 120-character cap, where a cut could leave trailing spaces
  // or dots, or where cleaning turns every byte into "_".
  std::string names[] = {
      std::string(10, 'a') + "." + std::string(119, 'b'),
      std::string(119, 'a') + " .pdf",
      std::string(121, 'a') + "  ",
      ".." + std::string(130, '.') + "x",
      std::string(120, ' ') + std::string(10, 'z'),
      std::string(200, '\xE9'),
      "a" + std::string(118, ' ') + "b.pdf",
      "report." + std::string(20, 'x'),
  };
  for (auto& n : names) {
    std::string once = safe_file_name(n);
    EXPECT_EQ(safe_file_name(once), once) << n;
    EXPECT_LE(once.size(), 120u) << n;
    EXPECT_TRUE(is_valid_storage_key("uploads/u1/r1/" + once)) << once;
  }

  // Only names of our own temporary files count as leftovers.
  for (const char* t :
       {"ch-ch1.mp3.tmp-0a1b2c3d", "paper.pdf.part-deadbeef", "signing-secret.tmp-00000000"})
    EXPECT_TRUE(is_temp_file_name(t)) << t;
  // Only names ending in ".tmp-" or ".part-" plus exactly eight hex digits, with something before
  // that suffix, count as leftovers. Seven digits, nine digits, a non-hex digit or a suffix in
  // mid-name do not.
  for (const char* t : {"paper.part-2.pdf", "x.tmp-0a1b2c3", "x.tmp-0a1b2c3g", ".tmp-0a1b2c3d",
                        "notes.tmp", "a.part-0a1b2c3d0"})
    EXPECT_FALSE(is_temp_file_name(t)) << t;
}

// 2024 and 2000 are leap years and 1900 is not. Every field must have its full width and the
// dashes must be present.
TEST(Units, CalendarDates) {
  for (const char* good : {"2024-02-29", "1990-12-31", "2000-02-29"})
    EXPECT_TRUE(is_iso_date(good)) << good;
  for (const char* bad : {"2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10", "2024-1-01",
                          "20240101", "abcd-ef-gh", ""})
    EXPECT_FALSE(is_iso_date(bad)) << bad;
  // Both functions take milliseconds since the epoch, so 1500 prints as one and a half seconds.
  EXPECT_EQ(iso_date(0), "1970-01-01");
  EXPECT_EQ(iso_datetime(1500), "1970-01-01T00:00:01.500Z");
}

// With the variable unset, the first call makes a secret and saves it to the file. The second call
// reads the same value back, and the file is readable and writable only by its owner. A set
// variable wins over the file.
TEST(Units, SecretsAreGeneratedOnceAndKeptPrivate) {
  fs::path dir = orvantide::server::testing::temp_dir("secret");
  unsetenv("ORVANTIDE_TEST_SECRET");
  std::string s1 = load_secret(dir, "ORVANTIDE_TEST_SECRET", "s");
  std::string s2 = load_secret(dir, "ORVANTIDE_TEST_SECRET", "s");
  EXPECT_EQ(s1, s2);
  EXPECT_GE(s1.size(), 40u);
  EXPECT_EQ(fs::status(dir / "s").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  setenv("ORVANTIDE_TEST_SECRET", "from-env", 1);
  EXPECT_EQ(load_secret(dir, "ORVANTIDE_TEST_SECRET", "s"), "from-env");
  unsetenv("ORVANTIDE_TEST_SECRET");
  fs::remove_all(dir);
}

// Reopening must leave the schema at version 1 and keep the row. The database runs in WAL journal
// mode.
TEST(Units, SchemaMigratesOnceAndReopens) {
  fs::path dir = orvantide::server::testing::temp_dir("db");
  {
    Db db(dir / "x.db");
    EXPECT_EQ(db.schema_version(), 1);
    db.run("INSERT INTO users(id, email, password_hash, created_at_ms) VALUES('u','e','h',1)");
  }
  Db again(dir / "x.db");
  EXPECT_EQ(again.schema_version(), 1);
  auto q = again.query("SELECT email FROM users WHERE id = ?", "u");
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.text(0), "e");
  auto j = again.query("PRAGMA journal_mode");
  ASSERT_TRUE(j.next());
  EXPECT_EQ(j.text(0), "wal");
  fs::remove_all(dir);
}
