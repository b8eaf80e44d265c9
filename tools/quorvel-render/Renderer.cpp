#include "Renderer.h"

#include "FactorySoundFiles.h"

#include "FileGuard.h"
#include "Interruption.h"
#include "PluginProcessor.h"
#include "StateGuard.h"
#include "WavInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace qvrender
{
namespace
{
// A state file holds a few hundred bytes (the container's text, header and zero byte); an
// events file a line per change.
constexpr juce::int64 kLargestStateFile = static_cast<juce::int64> (qv::kMaxStateTextBytes) + 9;
constexpr juce::int64 kLargestEventsFile = 64 << 20;

juce::Result failure (const juce::File& file, const juce::String& problem)
{
    return juce::Result::fail (file.getFullPathName() + ": " + problem);
}

// The WAV is read by seeking in it, so it must be a plain file; anything else is refused before it
// is opened (opening a FIFO would wait for a writer).
juce::Result openInput (const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader, juce::String& warning)
{
    switch (const auto kind = qv::kindOf (file))
    {
        case qv::FileKind::missing:
            return failure (file, "no such file");
        case qv::FileKind::directory:
            return failure (file, "is a directory");
        case qv::FileKind::plain:
        case qv::FileKind::unreachable: // opening it says why
            return openWav (file, reader, warning);
        case qv::FileKind::fifo:
        case qv::FileKind::device:
        case qv::FileKind::other:
            return failure (file, "is " + qv::describe (kind) + ", not a WAV file: the input must be a plain file");
    }
    return failure (file, "cannot be read");
}

juce::Result readState (const juce::File& file, juce::MemoryBlock& state)
{
    if (auto result = qv::readAtMost (file, kLargestStateFile, state); result.failed())
        return file.exists() ? result : juce::Result::fail (result.getErrorMessage() + "; " + qv::factorySoundsHint());
    // The processor reads it the same guarded way; this only turns a refusal into a message.
    juce::String problem;
    if (qv::readStateXml (state.getData(), static_cast<int> (state.getSize()), problem) == nullptr)
        return failure (file, "not a state file saved by QUORVEL (" + problem + ")");
    return juce::Result::ok();
}

juce::Result readEvents (const juce::File& file, std::vector<TimedSetting>& events)
{
    juce::MemoryBlock bytes;
    if (auto result = qv::readAtMost (file, kLargestEventsFile, bytes); result.failed())
        return result;
    juce::String text;
    if (auto result = eventsText (bytes, text); result.failed())
        return failure (file, result.getErrorMessage());
    if (auto result = parseEvents (text, events); result.failed())
        return failure (file, result.getErrorMessage());
    return juce::Result::ok();
}

// Prepares the files this run writes. Neither may be a plain file this run reads, by any path or
// link, nor the other: that would destroy the source, so it is refused even with --force. (A FIFO
// or a device is written into, never replaced.)
juce::Result prepareTargets (const RenderOptions& options, qv::FileReplacement& output, qv::FileReplacement* saveState)
{
    const char* forceHint = " (--force replaces it, keeping its permissions)";
    struct Named
    {
        const char* role;
        juce::File file;
    };
    const Named input { "IN.wav", options.input }, state { "--state", options.stateFile }, events { "--events", options.eventsFile };
    const std::pair<const juce::File*, const char*> written[] = { { &options.output, "OUT.wav" }, { &options.saveStateFile, "--save-state" } };
    for (const auto& [file, role] : written)
        for (const auto& read : { input, state, events })
            if (*file != juce::File() && read.file != juce::File() && qv::kindOf (read.file) == qv::FileKind::plain && qv::isSameFile (*file, read.file))
                return failure (*file, juce::String ("is the same file as ") + read.role + " " + read.file.getFullPathName()
                                           + ", which this render reads: writing it would destroy it, so nothing was written (name another " + role + ")");

    for (auto* replacement : { &output, saveState })
        if (replacement != nullptr)
            if (auto result = replacement->prepare(); result.failed())
                return juce::Result::fail (result.getErrorMessage() + (replacement->isWriteProtected() ? forceHint : ""));

    if (saveState != nullptr && (saveState->finalTarget() == output.finalTarget() || qv::isSameFile (options.output, options.saveStateFile)))
        return failure (options.saveStateFile, "named both as OUT.wav and as --save-state");
    return juce::Result::ok();
}

// Reports the tempo given on the command line, if any, and the position of the block.
class RenderPlayHead final : public juce::AudioPlayHead
{
public:
    RenderPlayHead (std::optional<double> bpmToReport, double rate) : bpm (bpmToReport), sampleRate (rate) {}

    void setBlockStart (juce::int64 sample) { blockStart = sample; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (blockStart);
        info.setTimeInSeconds (static_cast<double> (blockStart) / sampleRate);
        if (bpm.has_value())
            info.setBpm (*bpm);
        return info;
    }

private:
    std::optional<double> bpm;
    double sampleRate;
    juce::int64 blockStart = 0;
};

// A parameter change resolved to its parameter object, due at a sample index.
struct ScheduledChange
{
    juce::int64 sample = 0;
    juce::RangedAudioParameter* parameter = nullptr;
    float value = 0.0f;

    // Exactly as the editor or a host sets it, so the value snaps to the parameter's step.
    void apply() const { parameter->setValueNotifyingHost (parameter->convertTo0to1 (value)); }
};

juce::Result resolve (QVProcessor& processor, const ParameterSetting& setting, juce::int64 sample, ScheduledChange& change)
{
    change = { sample, processor.apvts.getParameter (setting.id), setting.value };
    return change.parameter != nullptr ? juce::Result::ok()
                                       : juce::Result::fail ("the effect has no parameter '" + setting.id + "'");
}

// Streams first: writing into a FIFO waits for its reader, and may still be interrupted. Then the
// plain files, with interrupts held so that they are replaced together or not at all.
juce::Result putInPlace (std::initializer_list<qv::FileReplacement*> replacements)
{
    for (auto* replacement : replacements)
        if (replacement != nullptr && replacement->writesToStream())
            if (auto result = replacement->commit(); result.failed())
                return result;

    InterruptsHeld held;
    for (auto* replacement : replacements)
        if (replacement != nullptr && ! replacement->writesToStream())
            if (auto result = replacement->commit(); result.failed())
                return result;
    held.filesWritten();
    return juce::Result::ok();
}

enum class BlocksOutcome
{
    done,
    readFailed,
    writeFailed,
    stopped
};

// Counts the input samples that are not finite numbers: the processor takes each as silence.
juce::int64 countNonFinite (const juce::AudioBuffer<float>& block, int numSamples)
{
    juce::int64 count = 0;
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* samples = block.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                ++count;
    }
    return count;
}

// Reads the input in consecutive blocks (the last one shorter, then silence for the tail),
// processes each in place and appends it to the writer.
BlocksOutcome renderBlocks (QVProcessor& processor, juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                            const std::vector<ScheduledChange>& schedule, juce::int64 totalLength, int blockSize,
                            RenderPlayHead& playHead, const ProgressCallback& progress, RenderNotes& notes)
{
    const auto numChannels = static_cast<int> (reader.numChannels);
    const auto sampleRate = reader.sampleRate;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    auto nextChange = schedule.cbegin();

    for (juce::int64 blockStart = 0; blockStart < totalLength; blockStart += blockSize)
    {
        const auto blockLength = static_cast<int> (std::min<juce::int64> (blockSize, totalLength - blockStart));
        const auto fromInput = static_cast<int> (juce::jlimit<juce::int64> (0, blockLength, reader.lengthInSamples - blockStart));

        // A host applies automation at block boundaries.
        for (; nextChange != schedule.cend() && nextChange->sample <= blockStart; ++nextChange)
            nextChange->apply();

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, blockLength);
        block.clear();
        if (fromInput > 0 && ! reader.read (block.getArrayOfWritePointers(), numChannels, blockStart, fromInput))
            return BlocksOutcome::readFailed;
        notes.nonFiniteInputSamples += countNonFinite (block, fromInput);

        playHead.setBlockStart (blockStart);
        processor.processBlock (block, midi);

        if (! writer.writeFromAudioSampleBuffer (block, 0, blockLength))
            return BlocksOutcome::writeFailed;

        if (progress && ! progress (static_cast<double> (blockStart + blockLength) / sampleRate, static_cast<double> (totalLength) / sampleRate))
            return BlocksOutcome::stopped;
    }
    return BlocksOutcome::done;
}
} // namespace

juce::Result render (const RenderOptions& options, const ProgressCallback& progress, RenderNotes* notesOut)
{
    RenderNotes notes;
    // Every input is read and checked before the processor exists or anything is written.
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::MemoryBlock stateToLoad;
    std::vector<TimedSetting> events;

    if (auto result = openInput (options.input, reader, notes.inputWarning); result.failed())
        return result;
    if (options.stateFile != juce::File())
        if (auto result = readState (options.stateFile, stateToLoad); result.failed())
            return result;
    if (options.eventsFile != juce::File())
        if (auto result = readEvents (options.eventsFile, events); result.failed())
            return result;
    const auto protection = options.force ? qv::FileReplacement::WriteProtection::override : qv::FileReplacement::WriteProtection::respect;
    // Declared before the writer, so the writer closes its temporary file before it is removed.
    qv::FileReplacement outputFile (options.output, protection);
    std::unique_ptr<qv::FileReplacement> stateFile;
    if (options.saveStateFile != juce::File())
        stateFile = std::make_unique<qv::FileReplacement> (options.saveStateFile, protection);
    if (auto result = prepareTargets (options, outputFile, stateFile.get()); result.failed())
        return result;

    const double sampleRate = reader->sampleRate;
    const int numChannels = static_cast<int> (reader->numChannels);

    // The processor, in the fixed order: layout, state, options.
    auto processor = std::make_unique<QVProcessor>();

    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor->setBusesLayout (layout))
        return failure (options.input, "the effect does not accept " + channelSet.getDescription());

    if (stateToLoad.getSize() > 0)
        processor->setStateInformation (stateToLoad.getData(), static_cast<int> (stateToLoad.getSize()));

    for (const auto& setting : options.settings)
    {
        ScheduledChange change;
        if (auto result = resolve (*processor, setting, 0, change); result.failed())
            return result;
        change.apply();
    }

    juce::MemoryBlock stateToSave;
    if (options.saveStateFile != juce::File())
    {
        processor->getStateInformation (stateToSave);
        if (stateToSave.getSize() == 0)
            return failure (options.saveStateFile, "the effect gave no state to save");
    }

    const juce::int64 tailLength = options.tail ? std::llround (processor->getTailLengthSeconds() * sampleRate) : 0;

    // Changes at the same sample keep the order of the file. The cap only keeps the
    // conversion defined for absurd times; such changes fall after any input's end.
    std::vector<ScheduledChange> schedule;
    for (const auto& event : events)
    {
        ScheduledChange change;
        const auto sample = static_cast<juce::int64> (std::llround (std::min (event.seconds * sampleRate, 4.0e18)));
        if (auto result = resolve (*processor, event.setting, sample, change); result.failed())
            return failure (options.eventsFile, result.getErrorMessage());
        schedule.push_back (change);
    }
    std::stable_sort (schedule.begin(), schedule.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });

    std::unique_ptr<juce::FileOutputStream> outputStream;
    if (auto result = outputFile.open (outputStream); result.failed())
        return result;
    RemovedOnInterrupt outputTempRemoved (outputFile.namedTemporary());
    auto* stream = outputStream.get();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, sampleRate, static_cast<unsigned int> (numChannels), 32, {}, 0));
    if (writer == nullptr)
        return failure (options.output, "cannot be written as a 32-bit float WAV");
    outputStream.release(); // now owned by the writer

    RenderPlayHead playHead (options.bpm, sampleRate);
    processor->setPlayHead (&playHead);
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (sampleRate, options.blockSize);
    processor->prepareToPlay (sampleRate, options.blockSize);

    auto outcome = renderBlocks (*processor, *reader, *writer, schedule, reader->lengthInSamples + tailLength, options.blockSize, playHead, progress, notes);

    processor->releaseResources();
    processor->setPlayHead (nullptr);
    reader.reset(); // IN.wav may be the file about to be replaced

    if (outcome == BlocksOutcome::done && (! writer->flush() || stream->getStatus().failed()))
        outcome = BlocksOutcome::writeFailed;

    switch (outcome)
    {
        case BlocksOutcome::done:
            break;
        case BlocksOutcome::readFailed:
            return failure (options.input, "cannot be read to the end");
        case BlocksOutcome::writeFailed:
            return failure (options.output, "cannot be written: "
                                                + (stream->getStatus().failed() ? stream->getStatus().getErrorMessage().trim() : juce::String ("is the disk full?")));
        case BlocksOutcome::stopped:
            return juce::Result::fail ("interrupted; nothing was written");
    }
    writer.reset();

    // Both files are complete before either replaces its target.
    std::unique_ptr<RemovedOnInterrupt> stateTempRemoved;
    if (stateFile != nullptr)
    {
        if (auto result = stateFile->write (stateToSave); result.failed())
            return result;
        stateTempRemoved = std::make_unique<RemovedOnInterrupt> (stateFile->namedTemporary());
    }
    if (auto result = putInPlace ({ &outputFile, stateFile.get() }); result.failed())
        return result;
    if (notesOut != nullptr)
        *notesOut = notes;
    return juce::Result::ok();
}
} // namespace qvrender
