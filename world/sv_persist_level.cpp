// level.dat time write-back: read, set two integers, write the whole tree.
#include "world/sv_persist_level.h"

#include <cstring>
#include <string>

#include "codecs/deflate.h"
#include "server/file_io.h"
#include "server/sv_core.h"
#include "world/save_world.h"

namespace sv_persist_level {

bool set_long(mc_nbt::Doc& doc, uint32_t compound, const char* name, int64_t value) {
  const uint32_t e = mc_nbt::nbt_get(doc, compound, name, std::strlen(name));
  return e != 0 && mc_nbt::nbt_set_i64(doc, e, value);
}

bool rewrite(const char* path, int64_t time, int64_t day_time) {
  textbuf::Buf content, gz;
  mc_nbt::Doc doc{};
  bytes::Bytes plain{};
  bool ok = save_world::read_nbt_file(path, content).status == save_world::kOk;
  if (ok) {
    bytes::Bytes in{};
    in.data = content.data;
    in.cap = in.len = content.len;
    ok = mc_nbt::doc_parse(doc, in, false, false).status == mc_nbt::kParseOk;
  }
  const uint32_t data = ok ? mc_nbt::nbt_get(doc, mc_nbt::doc_root(doc), "Data", 4) : 0;
  ok = ok && data != 0 && mc_nbt::nbt_kind(doc, data) == 10;
  if (ok) {
    set_long(doc, data, "Time", time);
    set_long(doc, data, "DayTime", day_time);
    mc_nbt::doc_write(doc, plain);
    ok = bytes::bytes_ok(plain) && deflate::gzip_compress(plain.data, plain.len, 6, gz).status == deflate::kOk;
  }
  ok = ok && file_io::write_atomic(path, textbuf::buf_view(gz));
  bytes::bytes_free(plain);
  mc_nbt::doc_free(doc);
  textbuf::buf_free(content);
  textbuf::buf_free(gz);
  return ok;
}

bool persist_level(sv_core::Server& server) {
  const std::string path = std::string(textbuf::buf_view(server.world_folder)) + "/level.dat";
  return rewrite(path.c_str(), server.world_age, server.day_time);
}

}  // namespace sv_persist_level
