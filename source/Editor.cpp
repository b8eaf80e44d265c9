#include "Editor.h"

namespace
{
constexpr int kPanelWidth = 528;
constexpr int kPanelHeight = 288;
} // namespace

QVEditor::QVEditor (QVProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (kPanelWidth * processor.uiScale, kPanelHeight * processor.uiScale);
}

QVEditor::~QVEditor() = default;

void QVEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
