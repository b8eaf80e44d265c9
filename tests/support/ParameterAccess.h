#pragma once

#include "PluginProcessor.h"

// Sets a parameter to a plain value the way the editor and the host do: through the parameter
// object, snapped to its step and limited to its range, with the host notified.
inline void setPlainValue (QVProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// The parameter's plain value as the audio thread reads it.
inline float rawValue (const QVProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}
