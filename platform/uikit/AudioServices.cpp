/*
 * Forwards each sound id to the presenter without an answer handler.
 */
#include "platform/uikit/AudioServices.h"

#include "platform/uikit/Presenter.h"

void AudioServicesPlaySystemSound(SystemSoundID soundId) {
  Presenting::present("sound", {{"soundId", soundId}});
}
