#include "PluginProcessor.h"
#include "Editor.h"

#include <cmath>

//==============================================================================
// qv::ReverseEngine
//==============================================================================
namespace qv
{
double ReverseEngine::bufferSeconds (double clock)
{
    static const double ys[5] = { 2.3565, 2.1491, 1.3371, 0.5882, 0.416 };

    if (clock <= 0.0)
        return 2.3565;
    if (clock >= 1.0)
        return 0.416;

    const int i = clock <= 0.25 ? 0 : clock <= 0.5 ? 1 : clock <= 0.75 ? 2 : 3;
    const double t = (clock - 0.25 * i) / 0.25;
    return std::exp ((1.0 - t) * std::log (ys[i]) + t * std::log (ys[i + 1]));
}

void ReverseEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    outCoeff = 1.0 - std::exp (-75398.22368615496 / sampleRate);
    gainCoeff = 1.0 - std::exp (-1.0 / (sampleRate * 0.015));
    writePos = 0.0;
    outState = 0.0;
    for (auto& slot : ring)
        slot = 0.0f;
    for (int k = 0; k < kMaxVoices; ++k)
    {
        voiceLp[k] = 0.0;
        voiceGain[k] = k == 0 ? 1.0 : 0.0;
    }
}

float ReverseEngine::process (float in, double, double, int)
{
    // Placeholder until the full signal path lands.
    return in;
}
} // namespace qv

//==============================================================================
// QVProcessor
//==============================================================================
QVProcessor::QVProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", makeParameterLayout())
{
}

QVProcessor::~QVProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout QVProcessor::makeParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    const juce::NormalisableRange<float> unitRange (0.0f, 1.0f, 0.001f);

    params.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "mix", 0 }, "Mix", unitRange, 0.5f));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "clock", 0 }, "Clock", unitRange, 0.5f));
    params.push_back (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "speed", 0 }, "Speed (semitones)", -12, 12, 0));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "volume", 0 }, "Volume", unitRange, 0.87f));
    params.push_back (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "repeats", 0 }, "Repeats", 1, 10, 1));
    params.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "sync", 0 }, "Sync", false));
    params.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 0 }, "Bypass", false));

    return { params.begin(), params.end() };
}

const juce::String QVProcessor::getName() const { return "QUORVEL"; }

void QVProcessor::prepareToPlay (double sampleRate, int)
{
    engines[0].prepare (sampleRate);
    engines[1].prepare (sampleRate);
}

void QVProcessor::releaseResources() {}

void QVProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    // Placeholder until block processing lands: audio passes through unchanged.
}

int QVProcessor::pickDivision (double, double)
{
    return -1;
}

double QVProcessor::getTailLengthSeconds() const
{
    const int n = static_cast<int> (apvts.getRawParameterValue ("repeats")->load()) + 2;
    if (apvts.getRawParameterValue ("sync")->load() > 0.5f)
        return n * 4.0;
    return n * 2.4;
}

bool QVProcessor::acceptsMidi() const { return false; }
bool QVProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* QVProcessor::createEditor() { return new QVEditor (*this); }
bool QVProcessor::hasEditor() const { return true; }

int QVProcessor::getNumPrograms() { return 1; }
int QVProcessor::getCurrentProgram() { return 0; }
void QVProcessor::setCurrentProgram (int) {}
const juce::String QVProcessor::getProgramName (int) { return {}; }
void QVProcessor::changeProgramName (int, const juce::String&) {}

void QVProcessor::getStateInformation (juce::MemoryBlock&)
{
}

void QVProcessor::setStateInformation (const void*, int)
{
}

bool QVProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QVProcessor();
}
