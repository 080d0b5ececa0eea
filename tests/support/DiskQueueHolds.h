#pragma once
// Holds an image disk cache's background queue when its work on one key reaches a step, until the
// test releases that step, so that a test can look at the cache between two steps of the queue.
// Every hold is released when this object goes, so that a failed check never leaves the queue
// stuck; declare it after the cache, so that it goes first.
#include <string>

#include "platform/services/ImageDiskCache.h"
#include "support/StepHolds.h"

class DiskQueueHolds : public StepHolds<ImageDiskCache::QueueStep> {
 public:
  using Step = ImageDiskCache::QueueStep;

  DiskQueueHolds(ImageDiskCache& cache, std::string key) : StepHolds(std::move(key)) {
    cache.setQueueStepHookForTesting(hook());
  }
};
