#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// The pixel-art panel, shown at an integer zoom factor.
class QVEditor : public juce::AudioProcessorEditor
{
public:
    explicit QVEditor (QVProcessor&);
    ~QVEditor() override;

    void paint (juce::Graphics&) override;

private:
    QVProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QVEditor)
};
