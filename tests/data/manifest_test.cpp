// The committed generated data: every file listed in data/manifest.tsv has
// the recorded size and SHA-256, and the bytes compiled into the program
// equal those files, so a hand edit or a stale generated source fails here.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/data_index.h"
#include "data/embedded_v763.h"

namespace {

// Ties together the manifest, the files in the source tree and the bytes compiled into the
// program. manifest_rows parses the list, read_file loads a file whole, and sha256_hex gives its
// digest in the form the manifest uses. Paths start at ROZEDE_SOURCE_DIR, so the source tree must
// be present where the tests run.
std::string source_path(const std::string& rel) { return std::string(ROZEDE_SOURCE_DIR) + "/" + rel; }

bool read_file(const std::string& rel, std::string& out) {
  // Binary mode prevents newline translation, which could change both size and digest.
  std::ifstream f(source_path(rel), std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  std::string hex;
  // Two hex digits and the terminating zero that snprintf writes.
  char two[3];
  for (unsigned char b : md) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

struct Row {
  std::string file;
  size_t bytes;
  std::string sha;
  std::string source;
};

std::vector<Row> manifest_rows() {
  std::string text;
  // The fatal form cannot be used in a function that returns a value. A missing manifest therefore
  // gives no rows, and the callers' checks fail on that.
  EXPECT_TRUE(read_file("data/manifest.tsv", text));
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cols(line);
    Row r;
    std::string bytes;
    std::getline(cols, r.file, '\t');
    std::getline(cols, bytes, '\t');
    std::getline(cols, r.sha, '\t');
    std::getline(cols, r.source, '\t');
    // stoul throws when the column is missing or not a number, which fails the test.
    r.bytes = std::stoul(bytes);
    rows.push_back(r);
  }
  return rows;
}

TEST(Manifest, EveryFileHasItsRecordedSizeAndDigest) {
  const std::vector<Row> rows = manifest_rows();
  ASSERT_EQ(rows.size(), 47u);  // 22 schema, 19 registry, 6 embedded texts
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    std::string data;
    ASSERT_TRUE(read_file(r.file, data));
    EXPECT_EQ(data.size(), r.bytes);
    EXPECT_EQ(sha256_hex(data), r.sha);
    EXPECT_FALSE(r.source.empty());
  }
}

TEST(Manifest, CompiledBytesEqualTheFiles) {
  std::map<std::string, bool> listed;
  for (const Row& r : manifest_rows()) listed[r.file] = true;
  ASSERT_EQ(data_index::entry_count(), 46u);
  for (size_t i = 0; i < data_index::entry_count(); ++i) {
    const data_index::Entry& e = data_index::entries()[i];
    SCOPED_TRACE(e.file);
    // Checked in one direction only: each compiled entry must be listed, but a listed file need
    // not be compiled in.
    EXPECT_TRUE(listed.count(e.file));
    std::string data;
    ASSERT_TRUE(read_file(e.file, data));
    ASSERT_EQ(data.size(), e.size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data), e.size), data);
  }
}

TEST(Manifest, CodecTextIsTheHexOfTheCodecFile) {
  std::string nbt;
  ASSERT_TRUE(read_file("data/blobs/login_codec_v763.nbt", nbt));
  const std::string_view hex = embedded_v763::codec_hex();
  // Four characters of prefix plus two per byte, so the file holds 39164 bytes.
  ASSERT_EQ(hex.size(), 78332u);
  ASSERT_EQ(hex.substr(0, 4), "hex:");
  static const char kDigits[] = "0123456789abcdef";
  std::string want = "hex:";
  // The unsigned type keeps both digit indices within 0 to 15; a negative char would index before
  // the table.
  for (unsigned char b : nbt) {
    want += kDigits[b >> 4];
    want += kDigits[b & 15];
  }
  EXPECT_EQ(hex, want);
}

}  // namespace
