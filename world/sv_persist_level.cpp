// level.dat time write-back: read, set two integers, write the whole tree.
#include "world/sv_persist_level.h"

#include <cstring>
#include <string>

#include "codecs/deflate.h"
#include "server/dd_log.h"
#include "server/file_io.h"
#include "server/sv_core.h"
#include "world/save_world.h"
#include "world/sv_persist_chunks.h"

namespace sv_persist_level {

// Both steps must succeed: an entry index of 0 means the compound has no such name, and then
// nothing is set or added.
bool set_long(mc_nbt::Doc& doc, uint32_t compound, const char* name, int64_t value) {
  const uint32_t e = mc_nbt::nbt_get(doc, compound, name, std::strlen(name));
  return e != 0 && mc_nbt::nbt_set_i64(doc, e, value);
}

namespace {

// The cause of a failed step, with the system's error text when there is one.
bool fail(std::string* why, const char* text, int err = 0) {
  if (why != nullptr) *why = err != 0 ? std::string(text) + ": " + file_io::error_text(err) : std::string(text);
  // The constant false lets a step be written as "test || fail(...)", which records the cause and
  // turns ok false in one expression.
  return false;
}

}  // namespace

bool rewrite(const char* path, int64_t time, int64_t day_time, std::string* why, std::vector<std::string>* warnings) {
  textbuf::Buf content, gz;
  mc_nbt::Doc doc{};
  bytes::Bytes plain{};
  // Each step runs only when the ones before succeeded; the first failure names the cause.
  bool ok = true;
  const save_world::Result read = save_world::read_nbt_file(path, content);
  // Any status other than kDecodeFailed has its value passed on as a system error number; 0 leaves
  // the text without a system message.
  if (read.status != save_world::kOk)
    ok = read.status == save_world::kDecodeFailed ? fail(why, "it is not valid gzip data")
                                                  : fail(why, "it cannot be read", static_cast<int>(read.value));
  if (ok) {
    // A borrowed view of content's bytes: it is never passed to bytes_free, since content releases
    // them at the end.
    bytes::Bytes in{};
    in.data = content.data;
    in.cap = in.len = content.len;
    ok = mc_nbt::doc_parse(doc, in, false, false).status == mc_nbt::kParseOk || fail(why, "it is not a valid NBT file");
  }
  const uint32_t data = ok ? mc_nbt::nbt_get(doc, mc_nbt::doc_root(doc), "Data", 4) : 0;
  // Kind 10 is NBT's compound tag. The leading ok keeps an earlier failure's cause from being
  // overwritten by this one.
  ok = ok && ((data != 0 && mc_nbt::nbt_kind(doc, data) == 10) || fail(why, "it has no \"Data\" compound"));
  if (ok) {
    // The results are ignored on purpose of flow: a file lacking one of the two entries is still
    // rewritten with the other.
    set_long(doc, data, "Time", time);
    set_long(doc, data, "DayTime", day_time);
    mc_nbt::doc_write(doc, plain);
    // A failed serialisation shows only in plain's flag, so it is tested before the bytes are
    // compressed.
    ok = (bytes::bytes_ok(plain) && deflate::gzip_compress(plain.data, plain.len, 6, gz).status == deflate::kOk) ||
         fail(why, "out of memory");
  }
  if (ok) {
    // The first step that touches the file on disk; a failure before it leaves level.dat as it
    // was.
    const int err = file_io::write_atomic_err(path, textbuf::buf_view(gz), warnings);
    ok = err == 0 || fail(why, "it could not be written", err);
  }
  // No step returns early, so success and failure alike release all four buffers here.
  bytes::bytes_free(plain);
  mc_nbt::doc_free(doc);
  textbuf::buf_free(content);
  textbuf::buf_free(gz);
  return ok;
}

bool persist_level(sv_core::Server& server) {
  const std::string path = std::string(sv_persist_chunks::world_dir_str(server)) + "/level.dat";
  std::string why;
  std::vector<std::string> warnings;
  const bool ok = rewrite(path.c_str(), server.world_age, server.day_time, &why, &warnings);
  // Logged even when the rewrite failed, ahead of the line naming the cause.
  for (const std::string& line : warnings) dd_log::emit(dd_log::kWarn, line);
  if (!ok) dd_log::emit(dd_log::kWarn, "Could not save " + path + ": " + why);
  return ok;
}

}  // namespace sv_persist_level
