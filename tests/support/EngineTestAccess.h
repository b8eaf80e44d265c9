/*
 * Hands tests direct references to an engine's members through stateless static templates, so a
 * write through one changes the live engine at once and runs none of the engine's own code.
 * Private members can be reached only if the engine's class names this struct as a friend.
 */
#pragma once

#include "PluginProcessor.h"

namespace qv
{
// Reaches the engine's private state, so that the unit tests can set it up and compare it with the
// formulas' reference model. Each accessor keeps the constness of the engine it is given.
struct ReverseEngineTestAccess
{
    // clang-format off
    template <typename Engine> static auto& ring (Engine& e) { return e.ring; }
    // A const engine makes `Engine` deduce as a const type, so the returned reference is to const
    // and a write through it does not compile.
    template <typename Engine> static auto& writePos (Engine& e) { return e.writePos; }
    template <typename Engine> static auto& sampleRate (Engine& e) { return e.sampleRate; }
    template <typename Engine> static auto& outState (Engine& e) { return e.outState; }
    template <typename Engine> static auto& outCoeff (Engine& e) { return e.outCoeff; }
    template <typename Engine> static auto& svf (Engine& e) { return e.svf; }
    template <typename Engine> static auto& toneState (Engine& e) { return e.toneState; }
    template <typename Engine> static auto& rngState (Engine& e) { return e.rngState; }
    // Returning `auto&` and not `auto` avoids a copy, and a member that is an array keeps its
    // length instead of decaying to a pointer.
    template <typename Engine> static auto& flutter (Engine& e) { return e.flutter; }
    template <typename Engine> static auto& voiceLp (Engine& e) { return e.voiceLp; }
    template <typename Engine> static auto& voiceGain (Engine& e) { return e.voiceGain; }
    template <typename Engine> static auto& gainCoeff (Engine& e) { return e.gainCoeff; }
    template <typename Engine> static auto& voiceLpWeight (Engine& e) { return e.voiceLpWeight; }
    template <typename Engine> static auto& voiceTarget (Engine& e) { return e.voiceTarget; }
    // The reference is valid only while the engine lives.
    template <typename Engine> static auto& logToneSeconds (Engine& e) { return e.logToneSeconds; }
    template <typename Engine> static auto& logToneHz (Engine& e) { return e.logToneHz; }
    template <typename Engine> static auto& nominalSlotRate (Engine& e) { return e.nominalSlotRate; }
    template <typename Engine> static auto& toneWeight (Engine& e) { return e.toneWeight; }
    // The member's name is looked up only when a test calls the accessor, so renaming it in the
    // engine breaks the build there, not where this header is included.
    template <typename Engine> static auto& aaKeyHz (Engine& e) { return e.aaKeyHz; }
    template <typename Engine> static auto& aaG (Engine& e) { return e.aaG; }
    template <typename Engine> static auto& aaDenominator (Engine& e) { return e.aaDenominator; }
    // clang-format on
};
} // namespace qv
