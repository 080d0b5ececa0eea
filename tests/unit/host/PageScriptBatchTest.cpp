#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ManualLoopTest.h"
#include "host/web/PageScriptBatch.h"
#include "platform/foundation/RunLoop.h"

namespace page_script_batch_test {

using Sent = std::pair<std::string, std::uint64_t>;

class PageScriptBatchTest : public ManualLoopTest {
 protected:
  std::shared_ptr<PageScriptBatch> batch(std::size_t maxBytes = PageScriptBatch::kMaxBatchBytes) {
    return PageScriptBatch::make(
        [this](const std::string& expression, std::uint64_t document) {
          sent.emplace_back(expression, document);
        },
        maxBytes);
  }
  std::vector<Sent> sent;
};

TEST_F(PageScriptBatchTest, AScriptAloneIsSentAsItIsAtTheLoopsNextTurn) {
  auto scripts = batch();
  scripts->add("shell.fireDocumentEvent('x');", 3);
  EXPECT_TRUE(sent.empty()) << "sent before the turn ended";
  loop.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Sent("shell.fireDocumentEvent('x');", 3));
}

// The scripts of one turn go as one evaluation per document and per bound, in their order.
TEST_F(PageScriptBatchTest, TheScriptsOfATurnGoAsOneEvaluationPerDocumentInOrder) {
  auto scripts = batch(36);
  scripts->add("a();", 1);
  scripts->add("b();", 1);
  scripts->add("c();", 2);
  scripts->add(std::string(30, 'd'), 2);
  scripts->add("e();", 2);  // past the bound of 36 bytes with d's: a batch of its own
  loop.drain();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], Sent(PageScriptBatch::joined({"a();", "b();"}), 1));
  EXPECT_EQ(sent[1], Sent(PageScriptBatch::joined({"c();", std::string(30, 'd')}), 2));
  EXPECT_EQ(sent[2], Sent("e();", 2));
  // Nothing is sent twice.
  loop.drain();
  EXPECT_EQ(sent.size(), 3u);
}

// An evaluation that must see what the scripts did sends them first, without waiting for the turn.
TEST_F(PageScriptBatchTest, FlushSendsWhatIsGatheredAtOnce) {
  auto scripts = batch();
  scripts->add("a();", 1);
  scripts->add("b();", 1);
  scripts->flush();
  ASSERT_EQ(sent.size(), 1u);
  loop.drain();
  EXPECT_EQ(sent.size(), 1u);
  scripts->add("c();", 1);
  loop.drain();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].first, "c();");
}

// Each script in a block of its own, ended on a line of its own (a script may end in a comment).
TEST_F(PageScriptBatchTest, JoinedScriptsEachCatchTheirOwnException) {
  EXPECT_EQ(PageScriptBatch::joined({"a(); // done", "b();"}),
            "try {\na(); // done\n} catch (e) {}\ntry {\nb();\n} catch (e) {}\n");
}

}  // namespace page_script_batch_test
