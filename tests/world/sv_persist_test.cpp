// Write-back of edited chunks and of level.dat's time: outcomes per chunk,
// unsaved flags, files left alone, and writes that fail midway.
#include "world/sv_persist_chunks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codecs/deflate.h"
#include "play/sv_edits.h"
#include "play/sv_persist_player.h"
#include "play/sv_player_io.h"
#include "protocol/sv_net.h"
#include "server/file_io.h"
#include "server/sv_core.h"
#include "server/sv_persist.h"
#include "tests/play/newer_player_file.h"
#include "tests/server/sv_test_record.h"
#include "tests/support/bounded.h"
#include "tests/support/file_attrs.h"
#include "tests/support/log_lines.h"
#include "tests/support/server_proc.h"
#include "tests/world/stored_chunk.h"
#include "world/mc_anvil.h"
#include "world/save_world.h"
#include "world/sv_persist_level.h"

namespace {

using stored_chunk::Chunk;

struct TempDir {
  std::string path = test_support::make_temp_dir();
  ~TempDir() { test_support::remove_tree(path); }
};

int32_t state(const char* text) {
  mc_version::Version v;
  mc_version::version_empty(v);
  mc_versions::version_by_protocol(763, v);
  mc_registry::Registry r{};
  v.ops.registry(r);
  return mc_registry::reg_state_by_text(r, text);
}

std::string region_path(const std::string& world, int32_t rx, int32_t rz) {
  return world + "/region/r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca";
}

void put_chunk(const std::string& world, int32_t cx, int32_t cz, const std::string& nbt_bytes,
               uint8_t type = mc_anvil::kZlib) {
  const std::string path = region_path(world, cx >> 5, cz >> 5);
  mc_anvil::Region r{};
  if (mc_anvil::region_load(path.c_str(), r) != mc_anvil::kOk) r = mc_anvil::region_new();
  ASSERT_EQ(mc_anvil::region_write(r, cx & 31, cz & 31, reinterpret_cast<const uint8_t*>(nbt_bytes.data()),
                                   nbt_bytes.size(), type, 1),
            mc_anvil::kOk);
  ASSERT_TRUE(mc_anvil::region_save(r, path.c_str()));
  mc_anvil::region_free(r);
}

// The block text at a world position of the stored chunk, "" when absent.
std::string stored_block(const std::string& world, int32_t x, int32_t y, int32_t z) {
  const int32_t cx = x >> 4, cz = z >> 4;
  mc_anvil::Region r{};
  if (mc_anvil::region_load(region_path(world, cx >> 5, cz >> 5).c_str(), r) != mc_anvil::kOk) return "";
  textbuf::Buf raw;
  std::string out;
  if (mc_anvil::region_read(r, cx & 31, cz & 31, raw).status == mc_anvil::kOk) {
    save_chunk::ChunkDoc c;
    save_chunk::chunk_open(c, raw.data, raw.len);
    const uint32_t list = save_chunk::sections_node(c);
    for (uint32_t s = mc_nbt::nbt_first(c.doc, list); s; s = mc_nbt::nbt_next(c.doc, s)) {
      if (save_chunk::chunk_section_y(c, s) != (y >> 4)) continue;
      uint16_t idx[4096];
      const uint32_t pal = save_chunk::block_palette(c, s);
      if (!save_chunk::decode(c, pal, save_chunk::block_data(c, s), 4096, 4, idx).ok) break;
      textbuf::Buf t;
      save_chunk::entry_text(c, pal, idx[((y & 15) * 16 + (z & 15)) * 16 + (x & 15)], t);
      out.assign(reinterpret_cast<const char*>(t.data), t.len);
      textbuf::buf_free(t);
    }
    save_chunk::chunk_close(c);
  }
  textbuf::buf_free(raw);
  mc_anvil::region_free(r);
  return out;
}

Chunk stone_chunk() {
  Chunk c;
  c.sections = {{.y = 0, .palette = {"minecraft:stone"}}};
  return c;
}

struct Server {
  sv_core::Server* s = sv_test::new_record();
  TempDir dir;
  Server() {
    textbuf::buf_append_text(s->world_folder, dir.path);
    test_support::write_file(dir.path + "/region/.keep", "");
  }
  ~Server() {
    test_support::bounded_call("freeing the server record", [this] { sv_core::server_destroy(s); });
  }
  void edit(int32_t x, int32_t y, int32_t z, const char* text) {
    ASSERT_TRUE(sv_edits::edits_set(s->edits, x, y, z, state(text)));
  }
  bool dirty(int32_t cx, int32_t cz) const {
    for (uint64_t i = 0; i < sv_edits::edits_dirty_count(s->edits); ++i)
      if (sv_edits::edits_dirty_at(s->edits, i) == sv_edits::chunk_key(cx, cz)) return true;
    return false;
  }
  std::string world() const { return dir.path; }
};

// The calls that wait on the save's thread or the player-file workers, each
// ended within test_support's bound: a fault that keeps them waiting fails
// the test program in seconds, naming the wait.
bool save_waited(Server& srv) {
  return test_support::bounded_call("the background save's wait",
                                    [&srv] { return sv_persist::persist_save_wait(*srv.s); });
}
bool saved_all(Server& srv) {
  return test_support::bounded_call("save-all", [&srv] { return sv_persist::persist_save_all(*srv.s); });
}
void files_drained(Server& srv) {
  test_support::bounded_call("the player-file workers' drain",
                             [&srv] { sv_player_io::io_drain(*srv.s->player_io); });
}

std::string random_text(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A level.dat with Time, DayTime, other tags, and optional filler bytes.
std::string level_bytes(bool gzip, bool day_time, size_t filler = 0) {
  bytes::Bytes b{};
  nbt::nbt_c_root_begin(b, "");
  nbt::nbt_c_compound_begin(b, "Data");
  nbt::nbt_c_string(b, "LevelName", "kept");
  nbt::nbt_c_long(b, "Time", 1000);
  if (day_time) nbt::nbt_c_int(b, "DayTime", 7000);
  nbt::nbt_c_double(b, "BorderSize", 59999968.0);
  if (filler) {
    std::string r = random_text(filler, 9);
    nbt::nbt_c_byte_array(b, "Filler", reinterpret_cast<const uint8_t*>(r.data()), static_cast<int32_t>(r.size()));
  }
  nbt::nbt_end(b);
  nbt::nbt_end(b);
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  bytes::bytes_free(b);
  if (!gzip) return s;
  textbuf::Buf z;
  deflate::gzip_compress(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 6, z);
  std::string out(reinterpret_cast<const char*>(z.data), z.len);
  textbuf::buf_free(z);
  return out;
}

std::string level_snbt(const std::string& path) {
  textbuf::Buf raw, text;
  save_world::read_nbt_file(path.c_str(), raw);
  bytes::Bytes in{};
  in.data = raw.data;
  in.cap = in.len = raw.len;
  mc_nbt::Doc d{};
  std::string out;
  if (mc_nbt::doc_parse(d, in, false, true).ok && mc_nbt::doc_snbt(d, text))
    out.assign(reinterpret_cast<const char*>(text.data), text.len);
  mc_nbt::doc_free(d);
  textbuf::buf_free(raw);
  textbuf::buf_free(text);
  return out;
}

}  // namespace

// Each chunk ends written or with a cause; final causes (the chunk can
// never be stored) lose their unsaved flag, retried ones keep it, and no
// file is touched unless its chunk was written.
TEST(PersistChunks, OutcomesPerChunk) {
  Server srv;
  const std::string w = srv.world();
  Chunk features = stone_chunk();
  features.status = "minecraft:features";
  Chunk legacy = stone_chunk();
  legacy.legacy = true;
  legacy.status = "full";
  Chunk bad;
  bad.sections = {{.y = 0, .palette = {"air", "stone"}, .data = std::vector<uint64_t>(3, 0)}};
  put_chunk(w, 0, 0, stored_chunk::build(stone_chunk()));
  put_chunk(w, 1, 0, stored_chunk::build(features));
  put_chunk(w, 2, 0, stored_chunk::build(legacy));
  put_chunk(w, 3, 0, stored_chunk::build(bad));
  put_chunk(w, 5, 0, "not nbt", mc_anvil::kNone);
  put_chunk(w, 7, 0, stored_chunk::build(stone_chunk()));
  Chunk newer = stone_chunk();
  newer.data_version = 3953;
  put_chunk(w, 8, 0, stored_chunk::build(newer));
  {
    mc_anvil::Region r{};
    ASSERT_EQ(mc_anvil::region_load(region_path(w, 0, 0).c_str(), r), mc_anvil::kOk);
    ASSERT_EQ(mc_anvil::region_mark_external(r, 6, 0, mc_anvil::kZlib, 1), mc_anvil::kOk);  // no c.6.0.mcc
    const uint64_t record = uint64_t{mc_anvil::ld32be(r.data, mc_anvil::slot(7, 0) * 4) >> 8} * mc_anvil::kSector;
    mc_anvil::st32be(r.data, record, 0x100000);  // chunk (7, 0): a record longer than its sectors
    ASSERT_TRUE(mc_anvil::region_save(r, region_path(w, 0, 0).c_str()));
    mc_anvil::region_free(r);
  }
  test_support::write_file(region_path(w, 5, 5), "not a region file");
  {
    std::string header(8192, '\0');
    header[3] = 1;  // chunk (224, 160): one sector at offset 0, inside the header
    test_support::write_file(region_path(w, 7, 5), header);
  }
  ASSERT_EQ(::mkdir(region_path(w, 6, 6).c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(region_path(w, 7, 7).c_str(), 0644), 0);  // refused at once, never waited on
  using namespace sv_persist_chunks;
  struct Case {
    const char* what;
    int32_t cx, cz;
    Cause cause;
    std::string text;
  } cases[] = {
      {"stored chunk", 0, 0, kWritten, "written"},
      {"features status", 1, 0, kNotFull, "the stored chunk is not fully generated"},
      {"old layout", 2, 0, kOldLayout,
       "the stored chunk is in the older \"Level\" layout, which is never written back"},
      {"undecodable edited section", 3, 0, kSectionDamaged,
       "an edited section's stored block data cannot be decoded"},
      {"absent from its region", 4, 0, kNotStored,
       "the region file does not hold the chunk, and saving never creates chunks"},
      {"stored bytes are not NBT", 5, 0, kChunkDamaged, "the stored chunk is not valid NBT"},
      {"external chunk file missing", 6, 0, kExternalUnreadable,
       "the chunk's external file (c.X.Z.mcc beside the region file) cannot be read: No such file or directory"},
      {"record longer than its sectors", 7, 0, kChunkUnreadable,
       "the stored chunk cannot be read: record longer than its sectors"},
      {"no region file", 40, 0, kNoRegionFile, "there is no such region file, and saving never creates chunks"},
      {"region file of a wrong length", 160, 160, kRegionDamaged,
       "the region file is damaged: its length is not whole 4096-byte sectors"},
      {"region header with a bad entry", 224, 160, kRegionDamaged,
       "the region file is damaged: 1 invalid location entry"},
      {"region path is a folder", 192, 192, kRegionUnreadable, "the region file cannot be read: Is a directory"},
      {"region path is a FIFO", 224, 224, kRegionUnreadable, "the region file cannot be read: not a regular file"},
      {"a newer game's chunk", 8, 0, kNewerGame, "the stored chunk is from a newer game (DataVersion 3953)"},
  };
  const std::string before = test_support::read_file(region_path(w, 0, 0));
  for (const Case& c : cases) srv.edit(c.cx * 16 + 1, 5, c.cz * 16 + 1, "glass");
  for (const Case& c : cases) {
    const Outcome o = persist_chunk(*srv.s, c.cx, c.cz);
    EXPECT_EQ(o.cause, c.cause) << c.what;
    EXPECT_EQ(outcome_text(o), c.text) << c.what;
  }
  EXPECT_EQ(sv_edits::edits_dirty_count(srv.s->edits), std::size(cases));  // persist_chunk leaves the flags alone
  EXPECT_FALSE(persist_chunks(*srv.s));
  for (const Case& c : cases)
    EXPECT_EQ(srv.dirty(c.cx, c.cz), c.cause != kWritten && !cause_is_final(c.cause)) << c.what;
  EXPECT_FALSE(test_support::file_exists(region_path(w, 1, 0)));
  EXPECT_EQ(stored_block(w, 1, 5, 1), "minecraft:glass");
  EXPECT_EQ(stored_block(w, 17, 5, 1), "minecraft:stone");  // not full: untouched
  EXPECT_EQ(stored_block(w, 129, 5, 1), "minecraft:stone");  // a newer game's: untouched
  EXPECT_EQ(stored_block(w, 49, 5, 1), "");                 // undecodable: never written as air
  EXPECT_NE(test_support::read_file(region_path(w, 0, 0)), before);
  EXPECT_EQ(test_support::read_file(region_path(w, 5, 5)), "not a region file");
}

using test_support::log_messages;

std::vector<std::string> save_lines(Server& srv, bool expect_ok) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(sv_persist_chunks::persist_chunks(*srv.s), expect_ok);
  return log_messages(testing::internal::GetCapturedStdout());
}

// Over several saves: a failure that can be mended is reported at every
// save and keeps the save from succeeding; a chunk that can never be stored
// is reported once, and its later edits hold nothing back. Each line names
// the chunks, the file and the cause.
TEST(PersistChunks, ReportsOnceOrEverySave) {
  Server srv;
  const std::string w = srv.world();
  EXPECT_EQ(sv_persist_chunks::world_dir_str(*srv.s), w);
  Chunk features = stone_chunk();
  features.status = "carvers";
  for (int32_t cx = 0; cx < 6; ++cx) put_chunk(w, cx, 0, stored_chunk::build(features));
  for (int32_t cx = 0; cx < 6; ++cx) srv.edit(cx * 16, 1, 3, "glass");
  ASSERT_EQ(::mkdir(region_path(w, 1, 0).c_str(), 0755), 0);
  srv.edit(32 * 16, 1, 3, "glass");
  srv.edit(33 * 16, 1, 3, "glass");
  const std::string r00 = w + "/region/r.0.0.mca", r10 = w + "/region/r.1.0.mca";
  const std::string never = " can never be saved in " + r00 + ": the stored chunk is not fully generated; ";
  const std::string folder = "WARN]: Could not save chunks (32, 0) and (33, 0) in " + r10 +
                             ": the region file cannot be read: Is a directory";
  using Lines = std::vector<std::string>;
  EXPECT_EQ(save_lines(srv, false),
            (Lines{"WARN]: Chunks (0, 0), (1, 0), (2, 0) and 3 more" + never +
                       "their edits last until the server stops",
                   folder, "WARN]: Could not save 2 of 8 edited chunks; they stay unsaved for the next save"}));
  EXPECT_EQ(save_lines(srv, false),
            (Lines{folder, "WARN]: Could not save 2 of 2 edited chunks; they stay unsaved for the next save"}));
  ASSERT_EQ(::rmdir(r10.c_str()), 0);
  EXPECT_EQ(save_lines(srv, false),
            (Lines{"WARN]: Chunks (32, 0) and (33, 0) can never be saved in " + r10 +
                   ": there is no such region file, and saving never creates chunks; their edits last until the "
                   "server stops"}));
  EXPECT_EQ(save_lines(srv, true), Lines{});
  srv.edit(1, 1, 3, "dirt");  // a chunk reported before: tried again, not reported again
  srv.edit(33 * 16, 2, 3, "dirt");
  EXPECT_EQ(save_lines(srv, true), Lines{});
  EXPECT_EQ(sv_edits::edits_dirty_count(srv.s->edits), 0u);
  Chunk one = stone_chunk();
  one.legacy = true;
  put_chunk(w, 64, 0, stored_chunk::build(one));
  srv.edit(64 * 16, 1, 3, "glass");
  EXPECT_EQ(save_lines(srv, false),
            Lines{"WARN]: Chunk (64, 0) can never be saved in " + w +
                  "/region/r.2.0.mca: the stored chunk is in the older \"Level\" layout, which is never written back; "
                  "its edits last until the server stops"});
  Chunk newer = stone_chunk();
  newer.data_version = 3953;
  put_chunk(w, 96, 0, stored_chunk::build(newer));
  const std::string r30 = test_support::read_file(region_path(w, 3, 0));
  srv.edit(96 * 16, 1, 3, "glass");
  EXPECT_EQ(save_lines(srv, false),
            Lines{"WARN]: Chunk (96, 0) can never be saved in " + w +
                  "/region/r.3.0.mca: the stored chunk is from a newer game (DataVersion 3953); "
                  "its edits last until the server stops"});
  srv.edit(96 * 16, 2, 3, "glass");
  EXPECT_EQ(save_lines(srv, true), Lines{});
  EXPECT_TRUE(test_support::read_file(region_path(w, 3, 0)) == r30);
  int32_t shown = 0;  // the edit is still what the world shows
  ASSERT_TRUE(sv_edits::edits_get(srv.s->edits, 96 * 16, 1, 3, shown));
  EXPECT_EQ(shown, state("glass"));
}

// Many region files with failures: the first five get a line, the rest a
// count.
TEST(PersistChunks, ReportLinesAreLimited) {
  Server srv;
  for (int32_t r = 0; r < 8; ++r) {
    ASSERT_EQ(::mkdir(region_path(srv.world(), r, -1).c_str(), 0755), 0);
    srv.edit(r * 512, 1, -1, "glass");
    srv.edit(r * 512 + 16, 1, -1, "glass");
  }
  const std::vector<std::string> lines = save_lines(srv, false);
  ASSERT_EQ(lines.size(), 7u);
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[i], "WARN]: Could not save chunks (" + std::to_string(i * 32) + ", -1) and (" +
                            std::to_string(i * 32 + 1) + ", -1) in " + region_path(srv.world(), i, -1) +
                            ": the region file cannot be read: Is a directory");
  }
  EXPECT_EQ(lines[5], "WARN]: 6 more chunks in 3 region files were not saved (not listed)");
  EXPECT_EQ(lines[6], "WARN]: Could not save 16 of 16 edited chunks; they stay unsaved for the next save");
}

// Chunks of several regions, among them two regions that share x and two
// that share z; a region without dirty chunks keeps its bytes.
TEST(PersistChunks, SeveralChunksAndRegions) {
  Server srv;
  const std::string w = srv.world();
  put_chunk(w, 0, 0, stored_chunk::build(stone_chunk()));
  put_chunk(w, 1, 0, stored_chunk::build(stone_chunk()), mc_anvil::kGzip);
  put_chunk(w, 0, -1, stored_chunk::build(stone_chunk()));
  put_chunk(w, -1, -33, stored_chunk::build(stone_chunk()), mc_anvil::kNone);
  put_chunk(w, 40, -1, stored_chunk::build(stone_chunk()));
  put_chunk(w, 40, 0, stored_chunk::build(stone_chunk()));
  const std::string untouched = test_support::read_file(region_path(w, 1, 0));
  srv.edit(2, 3, 4, "glass");
  srv.edit(18, 3, 4, "gold_block");
  srv.edit(2, 3, -12, "glass");           // chunk (0, -1): region (0, -1)
  srv.edit(-1, 15, -513, "dirt");         // chunk (-1, -33): region (-1, -2)
  srv.edit(40 * 16 + 2, 3, -12, "dirt");  // chunk (40, -1): region (1, -1)
  EXPECT_TRUE(sv_persist_chunks::persist_chunks(*srv.s));
  EXPECT_EQ(sv_edits::edits_dirty_count(srv.s->edits), 0u);
  EXPECT_EQ(stored_block(w, 2, 3, 4), "minecraft:glass");
  EXPECT_EQ(stored_block(w, 18, 3, 4), "minecraft:gold_block");
  EXPECT_EQ(stored_block(w, 2, 3, -12), "minecraft:glass");
  EXPECT_EQ(stored_block(w, -1, 15, -513), "minecraft:dirt");
  EXPECT_EQ(stored_block(w, -2, 15, -513), "minecraft:stone");
  EXPECT_EQ(stored_block(w, 40 * 16 + 2, 3, -12), "minecraft:dirt");
  EXPECT_EQ(test_support::read_file(region_path(w, 1, 0)), untouched);
  // Saving again rewrites the same content: edits are applied over the stored chunk.
  srv.edit(3, 3, 4, "glass");
  EXPECT_TRUE(sv_persist_chunks::persist_chunks(*srv.s));
  EXPECT_EQ(stored_block(w, 2, 3, 4), "minecraft:glass");
  EXPECT_EQ(stored_block(w, 3, 3, 4), "minecraft:glass");
}

// Two regions that differ only in z, each with unsaved chunks in the same
// two x columns: each region file is loaded once and its failure reported
// on one line naming all its chunks. (In chunk-key order alone the chunks
// of the two regions interleave, (0, 0), (0, 40), (1, 0), (1, 40), and each
// file would be loaded and reported twice.)
TEST(PersistChunks, ARegionIsLoadedAndReportedOnceWhateverItsChunksOrder) {
  Server srv;
  const std::string w = srv.world();
  test_support::write_file(region_path(w, 0, 0), "cut short");
  ASSERT_EQ(::mkdir(region_path(w, 0, 1).c_str(), 0755), 0);
  for (const auto& [cx, cz] : {std::pair{0, 0}, {0, 40}, {1, 0}, {1, 40}}) srv.edit(cx * 16 + 1, 5, cz * 16 + 1, "glass");
  EXPECT_EQ(save_lines(srv, false),
            (std::vector<std::string>{
                "WARN]: Could not save chunks (0, 0) and (1, 0) in " + region_path(w, 0, 0) +
                    ": the region file is damaged: its length is not whole 4096-byte sectors",
                "WARN]: Could not save chunks (0, 40) and (1, 40) in " + region_path(w, 0, 1) +
                    ": the region file cannot be read: Is a directory",
                "WARN]: Could not save 4 of 4 edited chunks; they stay unsaved for the next save"}));
}

// A region write that fails midway (file size limit) keeps the old file and
// the unsaved flags of its chunks; the child reports both through its exit
// code.
TEST(PersistChunks, WriteFailingMidwayKeepsOldFileAndFlag) {
  Server srv;
  const std::string w = srv.world();
  put_chunk(w, 0, 0, stored_chunk::build(stone_chunk()));
  put_chunk(w, 1, 0, stored_chunk::build(stone_chunk()));
  const std::string noise = random_text(900000, 4);
  put_chunk(w, 5, 5, noise, mc_anvil::kNone);
  const std::string before = test_support::read_file(region_path(w, 0, 0));
  srv.edit(2, 3, 4, "glass");
  srv.edit(20, 3, 4, "glass");
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    const bool ok = sv_persist_chunks::persist_chunks(*srv.s);
    _exit((ok ? 1 : 0) + 2 * static_cast<int>(sv_edits::edits_dirty_count(srv.s->edits)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4) << "failure reported and both chunks of the region still unsaved";
  EXPECT_EQ(test_support::read_file(region_path(w, 0, 0)), before);
  // The next save, without the limit, writes it.
  EXPECT_TRUE(sv_persist_chunks::persist_chunks(*srv.s));
  EXPECT_EQ(stored_block(w, 2, 3, 4), "minecraft:glass");
  EXPECT_EQ(stored_block(w, 20, 3, 4), "minecraft:glass");
}

// An output buffer whose error flag is set (its growth failed) refuses the
// patch, so a truncated chunk is never stored.
TEST(PersistChunks, OutputWithErrorFlagRefusesThePatch) {
  Server srv;
  const std::string nbt_bytes = stored_chunk::build(stone_chunk());
  save_chunk::ChunkDoc c;
  ASSERT_TRUE(save_chunk::chunk_open(c, reinterpret_cast<const uint8_t*>(nbt_bytes.data()), nbt_bytes.size()).ok);
  srv.edit(1, 1, 1, "glass");
  bytes::Bytes good{}, failed{};
  EXPECT_TRUE(sv_persist_chunks::patch_into(*srv.s, c, 0, 0, good));
  failed.error = true;
  EXPECT_FALSE(sv_persist_chunks::patch_into(*srv.s, c, 0, 0, failed));
  bytes::bytes_free(good);
  save_chunk::chunk_close(c);
}

TEST(PersistLevel, TimesAreWrittenAndEverythingElseKept) {
  struct Case {
    const char* what;
    bool gzip, day_time;
  } cases[] = {{"gzip", true, true}, {"plain, no DayTime", false, false}};
  for (const Case& c : cases) {
    TempDir d;
    const std::string path = d.path + "/level.dat";
    test_support::write_file(path, level_bytes(c.gzip, c.day_time));
    std::string expect = level_snbt(path);
    expect.replace(expect.find("1000L"), 5, "123456789012L");
    if (c.day_time) expect.replace(expect.find("7000"), 4, "30000");  // an Int stays an Int
    ASSERT_TRUE(sv_persist_level::rewrite(path.c_str(), 123456789012LL, 30000)) << c.what;
    const std::string raw = test_support::read_file(path);
    EXPECT_EQ(raw.substr(0, 2), "\x1f\x8b") << c.what;
    EXPECT_EQ(level_snbt(path), expect) << c.what;
  }
}

TEST(PersistLevel, UnusableFilesAreLeftAlone) {
  TempDir d;
  const std::string path = d.path + "/level.dat";
  const std::string no_data("\x0a\x00\x00\x01\x00\x01x\x05\x00", 9);
  for (const std::string& content : {no_data, std::string("junk")}) {
    test_support::write_file(path, content);
    EXPECT_FALSE(sv_persist_level::rewrite(path.c_str(), 1, 2));
    EXPECT_EQ(test_support::read_file(path), content);
  }
  EXPECT_FALSE(sv_persist_level::rewrite((d.path + "/missing.dat").c_str(), 1, 2));
  EXPECT_FALSE(test_support::file_exists(d.path + "/missing.dat"));
}

TEST(PersistLevel, WriteFailingMidwayKeepsOldFile) {
  TempDir d;
  const std::string path = d.path + "/level.dat";
  test_support::write_file(path, level_bytes(false, true, 300000));  // incompressible filler
  const std::string before = test_support::read_file(path);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    _exit(sv_persist_level::rewrite(path.c_str(), 5, 6) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the rewrite must report failure";
  EXPECT_EQ(test_support::read_file(path), before);
}

// Save-all with the real writers: the server's clock goes into level.dat,
// and a chunk found never storable makes that save report failure, once.
TEST(PersistLevel, SaveAllWritesTheServerClock) {
  Server srv;
  const std::string w = srv.world();
  test_support::write_file(w + "/level.dat", level_bytes(true, true));
  srv.s->world_age = 2000;
  srv.s->day_time = 8000;
  EXPECT_TRUE(saved_all(srv));
  const std::string text = level_snbt(w + "/level.dat");
  EXPECT_NE(text.find("\"Time\":2000L"), std::string::npos) << text;
  EXPECT_NE(text.find("\"DayTime\":8000"), std::string::npos) << text;
  Chunk features = stone_chunk();
  features.status = "carvers";
  put_chunk(w, 0, 0, stored_chunk::build(features));
  srv.edit(1, 1, 1, "glass");
  EXPECT_FALSE(saved_all(srv));
  EXPECT_FALSE(srv.dirty(0, 0));
  srv.edit(2, 1, 1, "glass");
  EXPECT_TRUE(saved_all(srv));
}

// Background saves: the snapshot decides what is written, what changes
// meanwhile waits for the next save, and the report is the one a save on
// the server thread gives.
namespace {

// Holds a background save at one file: the save runs the real file steps,
// but the step that writes `path` first waits until release. release waits
// until the save's thread has come to the file (a save that never comes
// there fails the wait at its bound: test_support::comes_within), so the
// save is known to be held there when it goes on.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  std::string path;
  bool arrived = false, open = true;

  void hold_at(const std::string& file) {
    std::lock_guard<std::mutex> hold(lock);
    path = file;
    arrived = false;
    open = false;
  }
  void pass(const std::string& file) {
    std::unique_lock<std::mutex> hold(lock);
    if (file != path) return;
    arrived = true;
    changed.notify_all();
    changed.wait(hold, [this] { return open; });
  }
  // Waits until the save's thread has come to the file.
  void wait_arrived() {
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(test_support::comes_within(hold, changed, [this] { return arrived; }))
        << "the save never came to " << path;
  }
  void release() {
    std::unique_lock<std::mutex> hold(lock);
    if (open) return;
    EXPECT_TRUE(test_support::comes_within(hold, changed, [this] { return arrived; }))
        << "the save never came to " << path;
    open = true;
    changed.notify_all();
  }
};
Gate g_gate;

sv_persist_player::Written gated_player(const sv_persist_player::Player& player, std::string* why,
                                        uint64_t inflate_limit, std::vector<std::string>* warnings) {
  g_gate.pass(player.path);
  return sv_persist_player::write_file(player, why, inflate_limit, warnings);
}
bool gated_level(const char* path, int64_t time, int64_t day_time, std::string* why,
                 std::vector<std::string>* warnings) {
  g_gate.pass(path);
  return sv_persist_level::rewrite(path, time, day_time, why, warnings);
}

// A background save held at `file` until g_gate.release().
void begin_held_at(Server& srv, const std::string& file, sv_persist::SaveDone done) {
  g_gate.hold_at(file);
  sv_persist::FileSteps steps = sv_persist::default_file_steps();
  steps.player = gated_player;
  steps.level = gated_level;
  sv_persist::persist_save_begin_with(*srv.s, done, steps);
}

// Releases the gate when the scope ends.
struct Released {
  ~Released() { g_gate.release(); }
};

// Opens the gate if the test thread has not finished before the test's work
// has sat idle for the bound of a wait (test_support::comes_within), so that
// a call that should return at once but waits for the gate ends and the
// test fails instead of hanging.
struct Watchdog {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false, fired = false;
  std::thread thread{[this] {
    std::unique_lock<std::mutex> hold(lock);
    if (test_support::comes_within(hold, changed, [this] { return done; })) return;
    fired = true;
    hold.unlock();
    g_gate.release();
  }};
  // True when the gate had to be opened.
  bool finish() {
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
    return fired;
  }
  ~Watchdog() { finish(); }
};

std::vector<int> g_done;  // results handed to the completion callback, in order
void record_done(bool ok) { g_done.push_back(ok ? 1 : 0); }

// The lines a background save logs, run to its end; its callback must hear
// `expect_ok`.
std::vector<std::string> background_save_lines(Server& srv, bool expect_ok) {
  g_done.clear();
  testing::internal::CaptureStdout();
  sv_persist::persist_save_begin(*srv.s, record_done);
  EXPECT_EQ(save_waited(srv), expect_ok);
  EXPECT_EQ(g_done, std::vector<int>{expect_ok ? 1 : 0});
  return log_messages(testing::internal::GetCapturedStdout());
}

sv_state::Session& put_player(Server& srv, int slot, const char* name, double x) {
  sv_state::Session& p = sv_test::put_player(*srv.s, slot, name);
  p.uuid_hi = 0x100 + static_cast<uint64_t>(slot);
  p.x = x;
  return p;
}

// The x of the Pos the player file at path holds, or NaN.
double file_x_at(const std::string& path) {
  const std::string text = level_snbt(path);
  const std::string mark = "\"Pos\":[f64:0x";
  const size_t at = text.find(mark);
  if (at == std::string::npos) return std::nan("");
  const uint64_t bits = std::stoull(text.substr(at + mark.size(), 16), nullptr, 16);
  double x = 0;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The x of the Pos the slot's file holds, or NaN.
double file_x(Server& srv, int slot) {
  return file_x_at(sv_persist_player::player_path(*srv.s, srv.s->sessions[slot]));
}

// The player-file worker of the record, started for the test.
void start_worker(Server& srv) {
  srv.s->player_io = sv_player_io::io_new();
  ASSERT_NE(srv.s->player_io, nullptr);
}

// The worker runs every job handed over and the results are taken back.
void settle_files(Server& srv) {
  files_drained(srv);
  sv_net::net_files(*srv.s, 0);
}

}  // namespace

// A block edited and a player moved while the save is in flight: the save
// writes the snapshot, the chunk stays unsaved, an autosave falling due
// waits, and the next save writes the newer state.
TEST(BackgroundSave, ChangesDuringTheSaveWaitForTheNextOne) {
  Server srv;
  const std::string w = srv.world();
  put_chunk(w, 0, 0, stored_chunk::build(stone_chunk()));
  sv_state::Session& ann = put_player(srv, 0, "Ann", 1.5);
  srv.edit(2, 3, 4, "glass");
  g_done.clear();
  test_support::write_file(w + "/level.dat", level_bytes(true, true));
  {
    Released gate;
    begin_held_at(srv, w + "/level.dat", record_done);
    EXPECT_TRUE(sv_persist::persist_save_busy(*srv.s));
    EXPECT_EQ(srv.s->saves, 1);
    srv.edit(2, 3, 4, "dirt");
    ann.x = 2.5;
    srv.s->clock.ticks_done = static_cast<uint64_t>(srv.s->next_autosave);
    const int64_t due = srv.s->next_autosave;
    sv_core::phase_autosave(*srv.s);  // the save is held at level.dat: not a second one
    EXPECT_EQ(srv.s->saves, 1);
    EXPECT_EQ(srv.s->next_autosave, due);
    EXPECT_TRUE(g_done.empty());
  }
  EXPECT_TRUE(save_waited(srv));
  EXPECT_EQ(g_done, std::vector<int>{1});
  EXPECT_EQ(stored_block(w, 2, 3, 4), "minecraft:glass");
  EXPECT_EQ(file_x(srv, 0), 1.5);
  EXPECT_TRUE(srv.dirty(0, 0));

  sv_core::phase_autosave(*srv.s);  // the autosave that waited
  EXPECT_EQ(srv.s->saves, 2);
  EXPECT_TRUE(save_waited(srv));
  EXPECT_EQ(stored_block(w, 2, 3, 4), "minecraft:dirt");
  EXPECT_EQ(file_x(srv, 0), 2.5);
  EXPECT_FALSE(srv.dirty(0, 0));
  EXPECT_EQ(g_done, std::vector<int>{1});  // the autosave has no callback
}

// The stop's final save waits for the save in flight, settles it (its
// callback first), then writes what changed since.
TEST(BackgroundSave, TheFinalSaveWaitsForTheSaveInFlight) {
  Server srv;
  const std::string w = srv.world();
  put_chunk(w, 0, 0, stored_chunk::build(stone_chunk()));
  put_chunk(w, 1, 0, stored_chunk::build(stone_chunk()));
  srv.edit(2, 3, 4, "glass");
  g_done.clear();
  test_support::write_file(w + "/level.dat", level_bytes(true, true));
  begin_held_at(srv, w + "/level.dat", record_done);
  srv.edit(20, 3, 4, "dirt");
  std::thread opener([] { g_gate.release(); });
  EXPECT_TRUE(saved_all(srv));
  opener.join();
  EXPECT_EQ(g_done, std::vector<int>{1});
  EXPECT_FALSE(sv_persist::persist_save_busy(*srv.s));
  EXPECT_EQ(srv.s->saves, 2);
  EXPECT_EQ(stored_block(w, 2, 3, 4), "minecraft:glass");
  EXPECT_EQ(stored_block(w, 20, 3, 4), "minecraft:dirt");
  EXPECT_EQ(sv_edits::edits_dirty_count(srv.s->edits), 0u);
}

// Failed writes of every kind are reported with the same lines, in the same
// order, as by a save on the server thread, and the callback hears of it.
TEST(BackgroundSave, FailuresAreReportedAsByASaveOnTheServerThread) {
  Server srv;
  const std::string w = srv.world();
  put_chunk(w, 0, 0, stored_chunk::build(stone_chunk()));
  ASSERT_EQ(::mkdir(region_path(w, 1, 0).c_str(), 0755), 0);
  srv.edit(2, 3, 4, "glass");
  srv.edit(32 * 16, 3, 4, "glass");
  put_player(srv, 3, "Bob", 0);
  test_support::write_file(sv_persist_player::player_path(*srv.s, srv.s->sessions[3]), "not nbt");
  // level.dat is missing.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(saved_all(srv));
  const std::vector<std::string> here = log_messages(testing::internal::GetCapturedStdout());
  ASSERT_EQ(here.size(), 5u);
  EXPECT_NE(here[0].find("Could not save chunk (32, 0)"), std::string::npos) << here[0];
  EXPECT_NE(here[2].find("Could not read the player data file"), std::string::npos) << here[2];
  EXPECT_NE(here[4].find("level.dat"), std::string::npos) << here[4];
  EXPECT_EQ(stored_block(w, 2, 3, 4), "minecraft:glass");

  srv.edit(3, 3, 4, "dirt");
  EXPECT_EQ(background_save_lines(srv, false), here);
  EXPECT_EQ(stored_block(w, 3, 3, 4), "minecraft:dirt");
  EXPECT_TRUE(srv.dirty(32, 0));
  EXPECT_FALSE(srv.dirty(0, 0));
}

// A player who leaves while the save is in flight has his file written at
// once; the save, held at an earlier player's file, leaves it alone, so the
// newer content stays.
TEST(BackgroundSave, APlayerFileWrittenMeanwhileKeepsTheNewerContent) {
  Server srv;
  const std::string w = srv.world();
  test_support::write_file(w + "/level.dat", level_bytes(true, true));
  sv_state::Session& ann = put_player(srv, 0, "Ann", 1.5);
  sv_state::Session& bob = put_player(srv, 1, "Bob", 1.5);
  ASSERT_TRUE(file_io::make_dirs(w + "/playerdata"));
  g_done.clear();
  begin_held_at(srv, sv_persist_player::player_path(*srv.s, ann), record_done);
  bob.x = 3.5;
  EXPECT_TRUE(sv_persist_player::persist_player(*srv.s, bob));
  g_gate.release();
  EXPECT_TRUE(save_waited(srv));
  EXPECT_EQ(g_done, std::vector<int>{1});
  EXPECT_EQ(file_x(srv, 0), 1.5);
  EXPECT_EQ(file_x(srv, 1), 3.5);
}

// A player who leaves while the save's thread writes his file: the reap
// returns at once, the worker waits for the save's write and then writes
// the newer content, which stays; the save reports nothing of that file.
TEST(BackgroundSave, ALeaveWhileTheSaveWritesHisFileWaitsOnTheWorkerAndKeepsTheNewerContent) {
  Server srv;
  const std::string w = srv.world();
  test_support::write_file(w + "/level.dat", level_bytes(true, true));
  ASSERT_TRUE(file_io::make_dirs(w + "/playerdata"));
  start_worker(srv);
  sv_state::Session& bob = put_player(srv, 1, "Bob", 1.5);
  srv.s->online = 1;
  const std::string path = sv_persist_player::player_path(*srv.s, bob);
  g_done.clear();
  begin_held_at(srv, path, record_done);
  g_gate.wait_arrived();  // the save's thread is writing Bob's file
  bob.x = 3.5;
  bob.closing = 1;
  {
    Watchdog dog;
    sv_net::net_reap(*srv.s);
    EXPECT_FALSE(dog.finish()) << "the reap waited for the save's write";
  }
  EXPECT_FALSE(srv.s->sessions[1].in_use);
  EXPECT_EQ(srv.s->online, 0);
  g_gate.release();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(save_waited(srv));
  settle_files(srv);
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStdout()), std::vector<std::string>{});
  EXPECT_EQ(g_done, std::vector<int>{1});
  EXPECT_EQ(file_x_at(path), 3.5);
}

// Ann leaves and the write of her file is held on its way; save-all is
// typed after that. The save's own files are written at once, but it
// answers only once her file is written too: a backup taken at "Saved the
// game" holds her leave.
TEST(BackgroundSave, SaveAllAnswersOnceTheLeavesHandedOverBeforeItAreWritten) {
  Server srv;
  const std::string w = srv.world();
  test_support::write_file(w + "/level.dat", level_bytes(true, true));
  ASSERT_TRUE(file_io::make_dirs(w + "/playerdata"));
  start_worker(srv);
  sv_state::Session& ann = put_player(srv, 1, "Ann", 1.5);
  srv.s->online = 1;
  const std::string path = sv_persist_player::player_path(*srv.s, ann);
  sv_player_io::io_hold(*srv.s->player_io, true);
  ann.closing = 1;
  sv_net::net_reap(*srv.s);
  g_done.clear();
  sv_persist::persist_save_begin(*srv.s, record_done);
  ASSERT_TRUE(test_support::comes_within([&srv] { return sv_persist::persist_save_waits_for_leaves(*srv.s); }));
  for (int pass = 0; pass < 3; ++pass) {
    sv_net::net_files(*srv.s, 0);
    sv_core::phase_autosave(*srv.s);
  }
  EXPECT_TRUE(sv_persist::persist_save_busy(*srv.s));
  EXPECT_EQ(g_done, std::vector<int>{});
  EXPECT_FALSE(test_support::file_exists(path));

  files_drained(srv);
  sv_net::net_files(*srv.s, 0);
  sv_core::phase_autosave(*srv.s);
  EXPECT_EQ(g_done, std::vector<int>{1});
  EXPECT_EQ(file_x_at(path), 1.5);
}

// A leave kept because its file could not be written (playerdata is a
// file; no user, root included, makes a folder there) gets a last write at
// the stop: written when the folder is back, else named in an ERROR as
// lost, and the stop counts as a failed save.
TEST(LeaveSave, TheStopWritesTheLeavesKeptOrNamesThoseLost) {
  for (const bool mended : {true, false}) {
    SCOPED_TRACE(mended ? "the folder is back" : "the folder is still a file");
    Server srv;
    const std::string w = srv.world();
    sv_state::Session& ann = put_player(srv, 2, "Ann", 1.5);
    ann.closing = 1;
    srv.s->online = 1;
    const std::string path = sv_persist_player::player_path(*srv.s, ann);
    test_support::write_file(w + "/playerdata", "not a folder");
    testing::internal::CaptureStdout();
    sv_net::net_reap(*srv.s);
    EXPECT_EQ(log_messages(testing::internal::GetCapturedStdout()).size(), 1u);
    ASSERT_EQ(srv.s->leaves.kept.size(), 1u);
    if (mended) {
      ASSERT_EQ(::unlink((w + "/playerdata").c_str()), 0);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(sv_persist::persist_stop_leaves(*srv.s), mended);
    const std::vector<std::string> lines = log_messages(testing::internal::GetCapturedStdout());
    if (mended) {
      EXPECT_EQ(lines, std::vector<std::string>{});
      EXPECT_EQ(file_x_at(path), 1.5);
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "WARN]: Could not save the player data of Ann to " + path +
                               ": the playerdata folder could not be made: Not a directory",
                           "ERROR]: The player data of Ann from the last leave is lost: " + path +
                               " could not be written before the stop",
                       }));
    }
  }
}

// A player's file that cannot be written as he leaves is reported with the
// WARN save-all gives it, naming the cause, and the slot is freed all the
// same; with the worker, the same lines come when the result is taken back.
TEST(LeaveSave, AFailedWriteIsReported) {
  struct Case {
    const char* what;
    void (*spoil)(const std::string& world, const std::string& file);  // null: the write succeeds
    bool unreadable;  // the file is left as it is with its own WARN first
    const char* cause;
  };
  const Case cases[] = {
      {"written", nullptr, false, ""},
      {"playerdata is a file", [](const std::string& w, const std::string&) { test_support::write_file(w + "/playerdata", "x"); },
       false, "the playerdata folder could not be made: Not a directory"},
      {"the world folder is gone",
       [](const std::string& w, const std::string&) { ASSERT_EQ(::rename(w.c_str(), (w + ".away").c_str()), 0); }, false,
       "the playerdata folder could not be made: No such file or directory"},
      {"the file is not NBT", [](const std::string&, const std::string& f) { test_support::write_file(f, "not nbt"); },
       true, "it is not a valid NBT file"},
      {"the file is not gzip data", [](const std::string&, const std::string& f) { test_support::write_file(f, "\x1f\x8bxyz"); },
       true, "it is not valid gzip data"},
      {"the file is a folder", [](const std::string& w, const std::string& f) {
         ::mkdir((w + "/playerdata").c_str(), 0755);
         ASSERT_EQ(::mkdir(f.c_str(), 0755), 0);
       },
       true, "it cannot be read: Is a directory"},
  };
  for (const bool worker : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (worker ? ", on the worker" : ", inline"));
      Server srv;
      const std::string w = srv.world();
      if (worker) start_worker(srv);
      sv_state::Session& ann = put_player(srv, 2, "Ann", 1.5);
      ann.closing = 1;
      srv.s->online = 1;
      const std::string path = sv_persist_player::player_path(*srv.s, ann);
      if (c.spoil != nullptr) c.spoil(w, path);
      testing::internal::CaptureStdout();
      sv_net::net_reap(*srv.s);
      EXPECT_FALSE(srv.s->sessions[2].in_use);
      EXPECT_EQ(srv.s->online, 0);
      if (worker) settle_files(srv);
      const std::vector<std::string> lines = log_messages(testing::internal::GetCapturedStdout());
      if (c.spoil == nullptr) {
        EXPECT_EQ(lines, std::vector<std::string>{});
        EXPECT_NE(level_snbt(path).find("\"Pos\":[f64:0x3ff8"), std::string::npos);  // x 1.5
      } else {
        std::vector<std::string> want;
        if (c.unreadable) want.push_back("WARN]: " + sv_persist_player::unreadable_text(path));
        want.push_back("WARN]: Could not save the player data of Ann to " + path + ": " + c.cause);
        EXPECT_EQ(lines, want);
      }
      ::rename((w + ".away").c_str(), w.c_str());
    }
  }
}

// A world folder moved away while the server runs: every save, on the
// server thread or its own, fails with a WARN per file and creates nothing
// (so the folder can be moved back), and once it is back saves succeed.
TEST(PersistAll, AVanishedWorldFolderIsAFailedSaveThatCreatesNothing) {
  Server srv;
  const std::string w = srv.world(), away = w + ".away";
  put_chunk(w, 0, 0, stored_chunk::build(stone_chunk()));
  test_support::write_file(w + "/level.dat", level_bytes(true, true));
  put_player(srv, 0, "Ann", 1.5);
  const std::string player = sv_persist_player::player_path(*srv.s, srv.s->sessions[0]);
  srv.edit(2, 3, 4, "glass");
  ASSERT_EQ(::rename(w.c_str(), away.c_str()), 0);
  const std::vector<std::string> want = {
      "WARN]: Could not save chunk (0, 0) in " + region_path(w, 0, 0) + ": the world folder is missing",
      "WARN]: Could not save 1 of 1 edited chunks; they stay unsaved for the next save",
      "WARN]: Could not save the player data of Ann to " + player +
          ": the playerdata folder could not be made: No such file or directory",
      "WARN]: Could not save " + w + "/level.dat: it cannot be read: No such file or directory",
  };
  testing::internal::CaptureStdout();
  EXPECT_FALSE(saved_all(srv));
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStdout()), want);
  EXPECT_FALSE(test_support::file_exists(w));
  EXPECT_EQ(background_save_lines(srv, false), want);
  EXPECT_FALSE(test_support::file_exists(w));
  ASSERT_EQ(::rename(away.c_str(), w.c_str()), 0);
  EXPECT_TRUE(saved_all(srv));
  EXPECT_EQ(stored_block(w, 2, 3, 4), "minecraft:glass");
  EXPECT_EQ(file_x(srv, 0), 1.5);
}

// A newer game's player file (DataVersion 3953) is never written: not by
// save-all on the server thread or its own, not at the leave on the worker,
// not by the final save of the stop; nothing is WARNed there (the join
// did), and the saves report success.
TEST(PersistAll, ANewerGamesPlayerFileIsNeverWritten) {
  Server srv;
  const std::string w = srv.world();
  test_support::write_file(w + "/level.dat", level_bytes(true, true));
  start_worker(srv);
  sv_state::Session& ann = put_player(srv, 0, "Ann", 1.5);
  ann.inv.items[sv_inventory::hotbar_slot(5)] = 1;
  ann.inv.counts[sv_inventory::hotbar_slot(5)] = 1;
  const std::string path = sv_persist_player::player_path(*srv.s, ann);
  const std::string raw = player_file::newer_game_file(3953);
  textbuf::Buf gz;
  ASSERT_EQ(deflate::gzip_compress(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), 6, gz).status,
            deflate::kOk);
  const std::string file(reinterpret_cast<const char*>(gz.data), gz.len);
  textbuf::buf_free(gz);
  test_support::write_file(path, file);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(saved_all(srv));
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStdout()), std::vector<std::string>{});
  EXPECT_TRUE(test_support::read_file(path) == file);
  EXPECT_EQ(background_save_lines(srv, true), std::vector<std::string>{});
  EXPECT_TRUE(test_support::read_file(path) == file);
  ann.closing = 1;
  srv.s->online = 1;
  testing::internal::CaptureStdout();
  sv_net::net_reap(*srv.s);
  settle_files(srv);
  EXPECT_TRUE(saved_all(srv));  // the stop's final save
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStdout()), std::vector<std::string>{});
  EXPECT_TRUE(test_support::read_file(path) == file);
}

namespace {

// A save's three kinds of file, each with what the operator set on it: the
// region file holding an edited chunk, a playing player's file and
// level.dat, each mode 0640 with a user.* attribute, an ACL letting user
// 1234 read it where the file system has ACLs, and `extra` (name, value)
// when given; with `linked`, each is a link to the file in <world>.disk.
struct SavedFiles {
  std::vector<std::string> paths;    // as the server names them
  std::vector<std::string> targets;  // the files themselves
};

SavedFiles files_with_attrs(Server& srv, bool linked, const std::pair<std::string, std::string>* extra) {
  const std::string w = srv.world(), disk = w + ".disk";
  put_chunk(w, 0, 0, stored_chunk::build(stone_chunk()));
  test_support::write_file(w + "/level.dat", level_bytes(true, true));
  sv_state::Session& ann = put_player(srv, 0, "Ann", 1.5);
  EXPECT_TRUE(sv_persist_player::persist_player(*srv.s, ann));
  srv.edit(2, 3, 4, "glass");
  SavedFiles f;
  f.paths = {region_path(w, 0, 0), sv_persist_player::player_path(*srv.s, ann), w + "/level.dat"};
  EXPECT_TRUE(file_io::make_dirs(disk));
  const bool acls = test_support::no_acls(w).empty();
  for (size_t i = 0; i < f.paths.size(); ++i) {
    const std::string& path = f.paths[i];
    std::string target = path;
    if (linked) {
      target = disk + "/" + std::to_string(i) + ".file";
      EXPECT_EQ(::rename(path.c_str(), target.c_str()), 0);
      EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(::chmod(target.c_str(), 0640), 0);
    EXPECT_EQ(test_support::set_attr(target, "user.rozede.backup", "nightly"), 0);
    if (acls) {
      const std::string reader = test_support::acl_value({{test_support::kAclUserObj, 6},
                                                          {test_support::kAclUser, 4, 1234},
                                                          {test_support::kAclGroupObj, 4},
                                                          {test_support::kAclMask, 4},
                                                          {test_support::kAclOther, 0}});
      EXPECT_EQ(test_support::set_attr(target, test_support::kAclAccess, reader), 0);
    }
    if (extra != nullptr) {
      EXPECT_EQ(test_support::set_attr(target, extra->first, extra->second), 0);
    }
    f.targets.push_back(target);
  }
  return f;
}

// An inode that tells one version of a file from the next.
uint64_t inode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// A save (the autosave's, on a thread of its own) keeps what the operator
// set on the files it replaces: a region file, a player file and level.dat
// keep their mode, user.* attribute and ACL (user 1234 may read: a backup
// or map-render user), written directly or through links to another
// folder, and nothing is warned. Skipped where the temporary folder's file
// system has no user.* attributes (without ACLs, the ACL is left out).
TEST(PersistAll, ASaveKeepsTheAttributesOfTheFilesItReplaces) {
  {
    const TempDir probe;
    if (const std::string why = test_support::no_user_attrs(probe.path); !why.empty()) GTEST_SKIP() << why;
  }
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through links" : "directly");
    Server srv;
    const SavedFiles f = files_with_attrs(srv, linked, nullptr);
    std::vector<std::map<std::string, std::string>> before;
    std::vector<uint64_t> inodes;
    for (const std::string& t : f.targets) {
      before.push_back(test_support::attrs_of(t));
      inodes.push_back(inode_of(t));
    }
    EXPECT_EQ(background_save_lines(srv, true), std::vector<std::string>{});
    EXPECT_EQ(stored_block(srv.world(), 2, 3, 4), "minecraft:glass");
    for (size_t i = 0; i < f.targets.size(); ++i) {
      SCOPED_TRACE(f.paths[i]);
      EXPECT_NE(inode_of(f.targets[i]), inodes[i]);  // replaced
      EXPECT_EQ(test_support::attrs_of(f.targets[i]), before[i]);
      struct stat st;
      ASSERT_EQ(::stat(f.targets[i].c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      ASSERT_EQ(::lstat(f.paths[i].c_str(), &st), 0);
      EXPECT_EQ(S_ISLNK(st.st_mode), linked);
    }
  }
}

// An attribute a save cannot keep (a security.* one, for a server that is
// not root) is one WARN per file naming it, the attribute and the cause,
// taken back to the server thread with the save's report, and the save
// still succeeds: the region file, the player file (by the save, then by
// his leave on the player-file worker) and level.dat are written, their
// user.* attribute kept. Root sets the attribute; uid 1234, who owns the
// world, runs the server.
TEST(PersistAll, AnAttributeASaveCannotKeepIsAWarningAndTheSaveSucceeds) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set the security.* attribute another user cannot copy";
  {
    const TempDir probe;
    if (const std::string why = test_support::no_user_attrs(probe.path); !why.empty()) GTEST_SKIP() << why;
  }
  Server srv;
  const std::pair<std::string, std::string> label{"security.rozede", "label"};
  const SavedFiles f = files_with_attrs(srv, false, &label);
  if (test_support::attrs_of(f.targets[0]).count(label.first) == 0) GTEST_SKIP() << "no security.* attributes here";
  for (const auto& e : std::filesystem::recursive_directory_iterator(srv.world()))
    ASSERT_EQ(::lchown(e.path().c_str(), 1234, 1234), 0);
  ASSERT_EQ(::lchown(srv.world().c_str(), 1234, 1234), 0);
  const std::string lost = "WARN]: Could not keep the extended attribute security.rozede of ";
  const std::string why = ": Operation not permitted\n";
  // The lines of `step` and how it ended, run by uid 1234.
  const auto lines_as_server = [](const std::function<bool()>& step) {
    return test_support::run_as(1234, 1234, [&step] {
      testing::internal::CaptureStdout();
      const bool ok = step();
      std::string lines = ok ? "ok\n" : "failed\n";
      for (const std::string& line : log_messages(testing::internal::GetCapturedStdout())) lines += line + "\n";
      return lines;
    });
  };
  const std::optional<std::string> saved = lines_as_server([&srv] {
    sv_persist::persist_save_begin(*srv.s, nullptr);
    return save_waited(srv);
  });
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, "ok\n" + lost + f.paths[0] + why + lost + f.paths[1] + why + lost + f.paths[2] + why);
  // The leave, with the attribute set on the player's file again.
  ASSERT_EQ(test_support::set_attr(f.targets[1], label.first, label.second), 0);
  const std::optional<std::string> left = lines_as_server([&srv] {
    start_worker(srv);
    const bool handed = sv_persist::persist_save_player(*srv.s, srv.s->sessions[0]);
    settle_files(srv);
    return handed;
  });
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(*left, "ok\n" + lost + f.paths[1] + why);
  EXPECT_EQ(stored_block(srv.world(), 2, 3, 4), "minecraft:glass");
  for (const std::string& t : f.targets) {
    const std::map<std::string, std::string> attrs = test_support::attrs_of(t);
    EXPECT_EQ(attrs.count("user.rozede.backup"), 1u) << t;
    EXPECT_EQ(attrs.count(label.first), 0u) << t;
  }
}
