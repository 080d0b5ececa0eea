#pragma once
// Holds a read of one key by an image cache at the steps named (on its way from memory to the
// disk and back), until the test releases them, so that a test can change the cache while the
// read is under way; the other steps pass. Every hold is released when this object goes; declare
// it after the cache and after whatever waits for the read, so that it goes first.
#include <set>
#include <string>

#include "platform/services/ImageCache.h"
#include "support/StepHolds.h"

class ImageReadHolds : public StepHolds<ImageCache::ReadStep> {
 public:
  using Step = ImageCache::ReadStep;

  ImageReadHolds(ImageCache& cache, std::string key, const std::set<Step>& held)
      : StepHolds(std::move(key)) {
    for (Step step : {Step::MemoryMissed, Step::DiskDecoded, Step::DiskUndecodable})
      if (held.count(step) == 0) release(step);
    cache.setReadStepHookForTesting(hook());
  }
};
