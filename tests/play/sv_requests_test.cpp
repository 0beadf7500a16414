#include "play/sv_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sv_requests::Queue;

// The waiting requests, oldest first: the kind's letter and the payload,
// "!" for a spoiled one.
std::string contents(Queue q) {
  static constexpr char kLetters[] = {'h', 'c', 't'};
  std::string out;
  while (const sv_requests::Request* r = sv_requests::queue_front(q)) {
    if (!out.empty()) out += ' ';
    out += kLetters[r->kind];
    out += sv_requests::request_payload(*r);
    if (r->spoiled) out += '!';
    sv_requests::queue_pop(q);
  }
  return out;
}

TEST(RequestQueue, ArrivalOrderTheNewestCompletionAndAFixedSize) {
  // op: h, c or t pushes a chat line, command or completion with the
  // payload `text`; ! pushes a command spoiled; x pops.
  struct Step {
    char op;
    std::string text;
    bool pushed;
    std::string after;
  };
  const std::string longest(sv_requests::kPayloadMax, 'a');
  const std::string too_long(sv_requests::kPayloadMax + 1, 'a');
  const std::vector<Step> steps = {
      {'c', "1", true, "c1"},
      {'t', "2", true, "c1 t2"},
      {'h', "3", true, "c1 t2 h3"},
      {'t', "4", true, "c1 h3 t4"},  // the newer completion replaces the older, at the back
      {'x', "", false, "h3 t4"},
      {'c', "5", true, "h3 t4 c5"},
      {'c', "6", true, "h3 t4 c5 c6"},
      {'c', "7", true, "h3 t4 c5 c6 c7"},
      {'c', "8", true, "h3 t4 c5 c6 c7 c8"},
      {'!', "9", true, "h3 t4 c5 c6 c7 c8 c!"},
      {'c', "10", true, "h3 t4 c5 c6 c7 c8 c! c10"},
      {'c', "11", false, "h3 t4 c5 c6 c7 c8 c! c10"},  // full
      {'h', "12", false, "h3 t4 c5 c6 c7 c8 c! c10"},
      {'t', "13", true, "h3 c5 c6 c7 c8 c! c10 t13"},  // full, but a completion waits
      {'x', "", false, "c5 c6 c7 c8 c! c10 t13"},
      {'x', "", false, "c6 c7 c8 c! c10 t13"},
      {'c', too_long, true, "c6 c7 c8 c! c10 t13 c!"},
      {'h', longest, true, "c6 c7 c8 c! c10 t13 c! h" + longest},
      {'x', "", false, "c7 c8 c! c10 t13 c! h" + longest},
      {'c', "b", true, "c7 c8 c! c10 t13 c! h" + longest + " cb"},  // a reused slot keeps no old bytes
  };
  Queue q;
  EXPECT_EQ(sv_requests::queue_front(q), nullptr);
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.op) + " " + s.text.substr(0, 8));
    if (s.op == 'x') {
      sv_requests::queue_pop(q);
    } else {
      const sv_requests::Kind kind = s.op == 'h' ? sv_requests::kChat
                                     : s.op == 't' ? sv_requests::kCompletion
                                                   : sv_requests::kCommand;
      const bool spoiled = s.op == '!';
      EXPECT_EQ(sv_requests::queue_room(q, kind), s.pushed);
      EXPECT_EQ(sv_requests::queue_push(q, kind, spoiled, s.text), s.pushed);
    }
    EXPECT_EQ(contents(q), s.after);
  }
  while (sv_requests::queue_size(q) > 0) sv_requests::queue_pop(q);
  sv_requests::queue_pop(q);  // nothing waits: nothing happens
  EXPECT_EQ(contents(q), "");
  EXPECT_TRUE(sv_requests::queue_push(q, sv_requests::kChat, false, "again"));
  EXPECT_EQ(contents(q), "hagain");
}

}  // namespace
