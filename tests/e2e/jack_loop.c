/* A JACK client that stands in for a sound card's far side: it plays a signal into the application's
   capture ports and records what the application plays, sample for sample.

       jack_loop NAME SIGNAL.f32 LEAD_SECONDS AFTER_SECONDS RECORDING.f32 [CONNECT_SECONDS]

   It registers NAME:play_1/2 (outputs) and NAME:rec_1/2 (inputs) and records from the moment something
   is connected to all four, which the application's ALSA device does when it opens (within
   CONNECT_SECONDS, 30 by default). The signal (stereo
   interleaved float32) starts LEAD_SECONDS after the first sound comes back (the effect's noise floor,
   so the processor is running), and the recording goes on for AFTER_SECONDS past its end. Then it
   writes the recording (stereo interleaved float32) and prints one JSON line with the xruns JACK
   reported (and where in the recording the first 64 fell) and the CPU load it measured while
   recording. It says "playing the signal" on standard error once the signal has started.

   Written in C so that its real-time callback only copies memory: a client that is late itself
   would spoil the recording it is there to check. */
#include <jack/jack.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Room for the wait between the connection and the first sound coming back, beyond the signal.
enum { kSlackSeconds = 60 };

static jack_port_t* plays[2];
static jack_port_t* recs[2];
static float* signal;
static long signalFrames;
static float* recording;
static long capacity;
static long lead, after;
static atomic_int armed, finished, xruns;
static atomic_long position, heardAt = -1, end;
// Where in the recording JACK reported its first xruns, to tell them from the application's dropouts.
enum { kXrunsKept = 64 };
static atomic_long xrunFrames[kXrunsKept];

static int process (jack_nframes_t frames, void* unused)
{
    (void) unused;
    float* out[2] = { jack_port_get_buffer (plays[0], frames), jack_port_get_buffer (plays[1], frames) };
    const float* in[2] = { jack_port_get_buffer (recs[0], frames), jack_port_get_buffer (recs[1], frames) };
    memset (out[0], 0, frames * sizeof (float));
    memset (out[1], 0, frames * sizeof (float));
    if (! atomic_load (&armed) || atomic_load (&finished))
        return 0;

    const long at = atomic_load (&position);
    if (at + (long) frames > capacity)
    {
        atomic_store (&finished, 1);
        return 0;
    }
    int heard = 0;
    for (jack_nframes_t i = 0; i < frames; ++i)
        for (int channel = 0; channel < 2; ++channel)
        {
            recording[(at + (long) i) * 2 + channel] = in[channel][i];
            heard |= in[channel][i] != 0.0f;
        }
    if (atomic_load (&heardAt) < 0 && heard)
    {
        atomic_store (&heardAt, at);
        const long last = at + lead + signalFrames + after;
        if (last < atomic_load (&end))
            atomic_store (&end, last);
    }
    const long heardFrom = atomic_load (&heardAt);
    if (heardFrom >= 0)
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const long index = at + (long) i - (heardFrom + lead);
            if (index >= 0 && index < signalFrames)
                for (int channel = 0; channel < 2; ++channel)
                    out[channel][i] = signal[index * 2 + channel];
        }
    atomic_store (&position, at + (long) frames);
    if (at + (long) frames >= atomic_load (&end))
        atomic_store (&finished, 1);
    return 0;
}

static int onXrun (void* unused)
{
    (void) unused;
    if (atomic_load (&armed) && ! atomic_load (&finished))
    {
        const int index = atomic_fetch_add (&xruns, 1);
        if (index < kXrunsKept)
            atomic_store (&xrunFrames[index], atomic_load (&position));
    }
    return 0;
}

static void fail (const char* name, const char* what)
{
    fprintf (stderr, "%s: %s\n", name, what);
    exit (1);
}

static double secondsNow (void)
{
    struct timespec now;
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

int main (int argc, char** argv)
{
    if (argc != 6 && argc != 7)
        fail ("jack_loop", "usage: jack_loop NAME SIGNAL.f32 LEAD_SECONDS AFTER_SECONDS RECORDING.f32 [CONNECT_SECONDS]");
    const double connectSeconds = argc == 7 ? atof (argv[6]) : 30.0;
    const char* name = argv[1];

    FILE* signalFile = fopen (argv[2], "rb");
    if (signalFile == NULL)
        fail (name, "cannot open the signal");
    fseek (signalFile, 0, SEEK_END);
    signalFrames = ftell (signalFile) / (long) (2 * sizeof (float));
    fseek (signalFile, 0, SEEK_SET);
    signal = malloc ((size_t) signalFrames * 2 * sizeof (float));
    if (signal == NULL || fread (signal, 2 * sizeof (float), (size_t) signalFrames, signalFile) != (size_t) signalFrames)
        fail (name, "cannot read the signal");
    fclose (signalFile);

    jack_client_t* client = jack_client_open (name, JackNoStartServer, NULL);
    if (client == NULL)
        fail (name, "cannot reach the JACK server");
    const long rate = (long) jack_get_sample_rate (client);
    lead = (long) (atof (argv[3]) * (double) rate);
    after = (long) (atof (argv[4]) * (double) rate);
    capacity = lead + signalFrames + after + kSlackSeconds * rate;
    atomic_store (&end, capacity);
    recording = calloc ((size_t) capacity * 2, sizeof (float));
    if (recording == NULL)
        fail (name, "no memory for the recording");

    const char* playNames[2] = { "play_1", "play_2" };
    const char* recNames[2] = { "rec_1", "rec_2" };
    for (int channel = 0; channel < 2; ++channel)
    {
        plays[channel] = jack_port_register (client, playNames[channel], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        recs[channel] = jack_port_register (client, recNames[channel], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (plays[channel] == NULL || recs[channel] == NULL)
            fail (name, "cannot register the ports");
    }
    jack_set_process_callback (client, process, NULL);
    jack_set_xrun_callback (client, onXrun, NULL);
    if (jack_activate (client) != 0)
        fail (name, "cannot activate");

    double deadline = secondsNow() + connectSeconds;
    for (;;)
    {
        int connected = 1;
        for (int channel = 0; channel < 2; ++channel)
            connected &= jack_port_connected (plays[channel]) > 0 && jack_port_connected (recs[channel]) > 0;
        if (connected)
            break;
        if (secondsNow() > deadline)
        {
            fprintf (stderr, "%s: the application did not connect its device within %g s\n", name, connectSeconds);
            return 1;
        }
        usleep (20000);
    }
    atomic_store (&armed, 1);

    double loadSum = 0.0, loadMax = 0.0;
    long loadCount = 0;
    deadline = secondsNow() + 20.0;
    int playing = 0;
    while (! atomic_load (&finished))
    {
        usleep (100000);
        const long heard = atomic_load (&heardAt);
        if (! playing && heard >= 0 && atomic_load (&position) >= heard + lead)
        {
            playing = 1;
            fprintf (stderr, "playing the signal\n");
        }
        const double load = jack_cpu_load (client);
        loadSum += load;
        loadCount += 1;
        loadMax = load > loadMax ? load : loadMax;
        if (atomic_load (&heardAt) < 0 && secondsNow() > deadline)
            fail (name, "no sound came back from the application within 20 s");
    }
    const unsigned jackBlock = (unsigned) jack_get_buffer_size (client);
    jack_deactivate (client);
    jack_client_close (client);

    const long frames = atomic_load (&position);
    FILE* recordingFile = fopen (argv[5], "wb");
    if (recordingFile == NULL || fwrite (recording, 2 * sizeof (float), (size_t) frames, recordingFile) != (size_t) frames
        || fclose (recordingFile) != 0)
        fail (name, "cannot write the recording");
    printf ("{\"xruns\": %d, \"cpu_load_mean\": %.2f, \"cpu_load_max\": %.2f, \"frames\": %ld, \"heard_at\": %ld, "
            "\"jack_block\": %u, \"rate\": %ld, \"xrun_frames\": [",
            atomic_load (&xruns), loadCount > 0 ? loadSum / (double) loadCount : 0.0, loadMax, frames,
            atomic_load (&heardAt), jackBlock, rate);
    const int kept = atomic_load (&xruns) < kXrunsKept ? atomic_load (&xruns) : kXrunsKept;
    for (int i = 0; i < kept; ++i)
        printf ("%s%ld", i > 0 ? ", " : "", atomic_load (&xrunFrames[i]));
    printf ("]}\n");
    return 0;
}
