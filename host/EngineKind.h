#pragma once
// The web view engines this build can start (EngineFactory starts one).
enum class EngineKind { Chromium };
