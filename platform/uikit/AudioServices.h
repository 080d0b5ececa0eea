#pragma once
// System sounds: each play is shown through the presenter as kind "sound" {soundId}.
#include <cstdint>

using SystemSoundID = std::uint32_t;
inline constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;

void AudioServicesPlaySystemSound(SystemSoundID soundId);
