#include "host/web/PageScriptBatch.h"

#include <utility>

#include "platform/foundation/RunLoop.h"

std::shared_ptr<PageScriptBatch> PageScriptBatch::make(Send send, std::size_t maxBatchBytes) {
  return std::make_shared<PageScriptBatch>(std::move(send), maxBatchBytes);
}

PageScriptBatch::PageScriptBatch(Send send, std::size_t maxBatchBytes)
    : send_(std::move(send)), maxBatchBytes_(maxBatchBytes) {}

void PageScriptBatch::add(std::string script, std::uint64_t document) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    if (batches_.empty() || batches_.back().document != document ||
        batches_.back().bytes + script.size() > maxBatchBytes_)
      batches_.push_back({{}, 0, document});
    batches_.back().bytes += script.size();
    batches_.back().scripts.push_back(std::move(script));
    post = !std::exchange(posted_, true);
  }
  if (!post) return;
  RunLoop::main().post([weak = weak_from_this()] {
    if (auto batch = weak.lock()) batch->flush();
  });
}

void PageScriptBatch::flush() {
  std::vector<Batch> batches;
  {
    std::lock_guard lock(mutex_);
    batches.swap(batches_);
    posted_ = false;
  }
  sendAll(std::move(batches));
}

void PageScriptBatch::sendAll(std::vector<Batch> batches) {
  for (const auto& batch : batches) {
    if (batch.scripts.size() == 1)
      send_(batch.scripts.front(), batch.document);
    else if (!batch.scripts.empty())
      send_(joined(batch.scripts), batch.document);
  }
}

std::string PageScriptBatch::joined(const std::vector<std::string>& scripts) {
  std::size_t size = 0;
  for (const auto& script : scripts) size += script.size() + 32;
  std::string out;
  out.reserve(size);
  // The newlines end a script's last line comment before the block closes.
  for (const auto& script : scripts)
    out.append("try {\n").append(script).append("\n} catch (e) {}\n");
  return out;
}
