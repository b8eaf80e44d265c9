/* Reads an installed LV2 plug-in's description with lilv, as hosts read it, and checks what hosts
 * show from it: a name, a description other than the name, a licence, no empty URI (lilv resolves
 * one to a file of the bundle), and for every parameter a label, a symbol, a range of the expected
 * type, a default inside the range, scale points inside it and the expected unit. Every preset
 * must load from the description and restore into a new instance.
 *
 * lv2_description PLUGIN-URI ID=TYPE[:UNIT]...   (TYPE Float, Int or Bool; UNIT a units: name)
 * The LV2 path comes from LV2_PATH. Prints each fault and exits with 1 when there is one. */
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <lv2/units/units.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The number of faults so far. Checking goes on after a fault, so one run lists as many as it can;
   main turns the count into the exit status. */
static int faults = 0;

static void fault (const char* what, const char* subject)
{
    printf ("FAULT: %s (%s)\n", what, subject);
    ++faults;
}

/* A URID map of its own for instantiating the plug-in. */
static char* uris[256];
/* Entries used in uris, and also the last URID handed out, since URIDs count from 1. */
static LV2_URID numUris = 0;

/* Gives each distinct URI a stable number, its index in uris plus one, because 0 means no URID in
   LV2. The first URI mapped is stored in uris[0] and gets 1; asking for it again finds it by text
   and returns 1 without storing it twice. */
static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    (void) handle;
    for (LV2_URID i = 0; i < numUris; ++i)
        if (strcmp (uris[i], uri) == 0)
            return i + 1;
    /* With all 256 entries taken, a new URI gets 0, the LV2 answer for a URI that could not be
       mapped; those already stored still resolve. */
    if (numUris == sizeof uris / sizeof uris[0])
        return 0;
    /* A copy, because the caller's string need not outlive the call. The table owns it until the
       end of main. */
    uris[numUris] = strdup (uri);
    return ++numUris;
}

/* A file URI where an http, mailto or urn address belongs: what an empty <> turns into. */
static void checkNoFileUri (LilvWorld* world, const LilvNode* subject, const char* property, const char* what)
{
    LilvNode* predicate = lilv_new_uri (world, property);
    LilvNodes* values = lilv_world_find_nodes (world, subject, predicate, NULL);
    LILV_FOREACH (nodes, i, values)
    {
        const LilvNode* value = lilv_nodes_get (values, i);
        if (lilv_node_is_uri (value) && strncmp (lilv_node_as_uri (value), "file:", 5) == 0)
            fault ("an empty or relative URI, resolved to a file of the bundle", what);
    }
    /* This frees the values as well: lilv_nodes_get only lends out nodes of the collection. */
    lilv_nodes_free (values);
    lilv_node_free (predicate);
}

/* Returns one value of the property, or NULL when the subject has none. The caller owns the node
   and may pass it to lilv_node_free either way, as that accepts NULL. */
static LilvNode* getOne (LilvWorld* world, const LilvNode* subject, const char* property)
{
    LilvNode* predicate = lilv_new_uri (world, property);
    LilvNode* value = lilv_world_get (world, subject, predicate, NULL);
    lilv_node_free (predicate);
    return value;
}

/* False for NaN, which equals nothing, so a value that is not a number never counts as whole. */
static int isWhole (float x) { return floorf (x) == x; }

/* Checks one parameter against its ID=TYPE[:UNIT] argument. Apart from a malformed argument, which
   ends the check at once, each fault is reported and the remaining checks still run. */
static void checkParameter (LilvWorld* world, const char* pluginUri, const char* expectation)
{
    /* The unit starts empty so that an expectation without one can be told apart below. */
    char id[64], type[16], unit[64] = "";
    /* "gain=Float:db" fills all three fields and gives 3; "gain=Float" gives 2 and leaves the unit
       empty, which is also accepted. The widths leave room in each array for the terminating zero. */
    if (sscanf (expectation, "%63[^=]=%15[^:]:%63s", id, type, unit) < 2)
    {
        fault ("an expectation that is not ID=TYPE[:UNIT]", expectation);
        return;
    }
    char uri[256];
    /* A parameter's URI is the plug-in's URI, a colon and the id, so the id on the command line
       must match the URI's ending exactly. */
    snprintf (uri, sizeof uri, "%s:%s", pluginUri, id);
    LilvNode* parameter = lilv_new_uri (world, uri);

    LilvNode* label = getOne (world, parameter, "http://www.w3.org/2000/01/rdf-schema#label");
    if (label == NULL || strlen (lilv_node_as_string (label)) == 0)
        fault ("no label", id);
    LilvNode* symbol = getOne (world, parameter, LV2_CORE__symbol);
    if (symbol == NULL || strcmp (lilv_node_as_string (symbol), id) != 0)
        fault ("no symbol equal to the id", id);

    char rangeUri[128];
    /* The expected type is a name in the LV2 atom vocabulary: Float becomes the URI of atom:Float. */
    snprintf (rangeUri, sizeof rangeUri, "%s%s", LV2_ATOM_PREFIX, type);
    LilvNode* range = getOne (world, parameter, "http://www.w3.org/2000/01/rdf-schema#range");
    if (range == NULL || ! lilv_node_is_uri (range) || strcmp (lilv_node_as_uri (range), rangeUri) != 0)
        fault ("a range of another type than expected", id);

    LilvNode* minimum = getOne (world, parameter, LV2_CORE__minimum);
    LilvNode* maximum = getOne (world, parameter, LV2_CORE__maximum);
    LilvNode* fallback = getOne (world, parameter, LV2_CORE__default);
    if (minimum == NULL || maximum == NULL || fallback == NULL)
        fault ("no minimum, maximum or default", id);
    else
    {
        const float low = lilv_node_as_float (minimum), high = lilv_node_as_float (maximum);
        const float start = lilv_node_as_float (fallback);
        /* Written as not (low < high) so that a bound that is not a number fails too, as does a
           range such as 0 to 0. */
        if (! (low < high) || start < low || start > high)
            fault ("a default outside the range, or an empty range", id);
        /* Int and Bool parameters may only take whole values; the scale points below are held to
           this as well. */
        const int whole = strcmp (type, "Float") != 0;
        if (whole && ! (isWhole (low) && isWhole (high) && isWhole (start)))
            fault ("a range or default that is not whole for a whole-numbered type", id);
        if (strcmp (type, "Bool") == 0 && ! (low == 0.0f && high == 1.0f))
            fault ("a switch whose range is not 0 to 1", id);

        /* Scale points are looked at only in this branch, as they are compared with the bounds. A
           parameter without any passes. */
        LilvNode* scalePoint = lilv_new_uri (world, LV2_CORE__scalePoint);
        LilvNodes* points = lilv_world_find_nodes (world, parameter, scalePoint, NULL);
        LILV_FOREACH (nodes, i, points)
        {
            LilvNode* value = getOne (world, lilv_nodes_get (points, i), "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
            LilvNode* pointLabel = getOne (world, lilv_nodes_get (points, i), "http://www.w3.org/2000/01/rdf-schema#label");
            /* NAN stands for a missing value. It fails both comparisons below, so the point is
               reported without a separate test. */
            const float v = value != NULL ? lilv_node_as_float (value) : NAN;
            if (! (v >= low && v <= high) || (whole && ! isWhole (v)) || pointLabel == NULL)
                fault ("a scale point outside the range, off the type's values or without a label", id);
            lilv_node_free (value);
            lilv_node_free (pointLabel);
        }
        lilv_nodes_free (points);
        lilv_node_free (scalePoint);
    }

    LilvNode* unitNode = getOne (world, parameter, LV2_UNITS__unit);
    char unitUri[128];
    snprintf (unitUri, sizeof unitUri, "%s%s", LV2_UNITS_PREFIX, unit);
    if (unit[0] != '\0' && (unitNode == NULL || strcmp (lilv_node_as_uri (unitNode), unitUri) != 0))
        fault ("not the expected unit", id);
    /* The reverse case: a unit in the description that the command line does not mention is a
       fault too. */
    if (unit[0] == '\0' && unitNode != NULL)
        fault ("a unit where none is expected", id);

    lilv_node_free (unitNode);
    lilv_node_free (minimum);
    lilv_node_free (maximum);
    lilv_node_free (fallback);
    lilv_node_free (range);
    lilv_node_free (symbol);
    lilv_node_free (label);
    lilv_node_free (parameter);
}

/* Exits with 2 when no plug-in is named, 1 when there is a fault and 0 otherwise. */
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf (stderr, "usage: %s PLUGIN-URI ID=TYPE[:UNIT]...\n", argv[0]);
        return 2;
    }
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, argv[1]);
    /* The plug-in belongs to the world and is not freed here. The lookup depends on the bundles
       having been loaded just before. */
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == NULL)
    {
        printf ("FAULT: no plug-in %s on the LV2 path\n", argv[1]);
        return 1;
    }
    if (! lilv_plugin_verify (plugin))
        fault ("lilv does not verify the plug-in", argv[1]);

    LilvNode* name = lilv_plugin_get_name (plugin);
    LilvNode* description = getOne (world, uri, "http://usefulinc.com/ns/doap#description");
    if (name == NULL || description == NULL || strcmp (lilv_node_as_string (name), lilv_node_as_string (description)) == 0)
        fault ("no name, or no description other than the name", argv[1]);
    LilvNode* license = getOne (world, uri, "http://usefulinc.com/ns/doap#license");
    if (license == NULL || ! lilv_node_is_uri (license))
        fault ("no licence", argv[1]);

    /* A maintainer is optional; only the addresses of one that is present are checked. */
    LilvNode* maintainer = getOne (world, uri, "http://usefulinc.com/ns/doap#maintainer");
    if (maintainer != NULL)
    {
        checkNoFileUri (world, maintainer, "http://xmlns.com/foaf/0.1/homepage", "maintainer's homepage");
        checkNoFileUri (world, maintainer, "http://xmlns.com/foaf/0.1/mbox", "maintainer's mail address");
    }

    /* Every parameter the plug-in lets hosts write is expected, and every expected one is there. */
    LilvNode* writable = lilv_new_uri (world, LV2_PATCH__writable);
    LilvNodes* parameters = lilv_world_find_nodes (world, uri, writable, NULL);
    /* argv[0] and argv[1] are the program and the plug-in, so three expectations mean an argc of
       5. The count reveals a surplus parameter, which checkParameter would never see, as it looks
       only at the expected ones. */
    if (lilv_nodes_size (parameters) != (unsigned) (argc - 2))
        fault ("another number of parameters than expected", argv[1]);
    for (int i = 2; i < argc; ++i)
        checkParameter (world, argv[1], argv[i]);

    /* Every preset loads into a new instance. */
    LV2_URID_Map map = { NULL, mapUri };
    /* The options hold a pointer to this variable, so it has to live as long as the instances that
       read it. */
    int32_t blockLength = 512;
    /* The keys go through the same mapUri that the plug-in is given, so both sides see the same
       numbers. The zeroed entry ends the list. */
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__maxBlockLength), sizeof blockLength, mapUri (NULL, LV2_ATOM__Int), &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    const LV2_Feature mapFeature = { LV2_URID__map, &map };
    const LV2_Feature bounded = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    const LV2_Feature optionsFeature = { LV2_OPTIONS__options, options };
    const LV2_Feature* features[] = { &mapFeature, &bounded, &optionsFeature, NULL };

    LilvNode* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
    unsigned loaded = 0;
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        /* The preset's own data has to be in the world before a state can be built from it;
           loading the bundles need not have read it. */
        lilv_world_load_resource (world, preset);
        LilvState* state = lilv_state_new_from_world (world, &map, preset);
        if (state == NULL || lilv_state_get_label (state) == NULL)
        {
            fault ("a preset that does not load, or has no label", lilv_node_as_uri (preset));
            lilv_state_free (state);
            continue;
        }
        /* A new instance for each preset, so that none can lean on state left by the one before. */
        LilvInstance* instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        if (instance == NULL)
            fault ("the plug-in does not instantiate", argv[1]);
        else
        {
            /* No callback for port values is passed, so only the state the plug-in restores itself
               is exercised. */
            lilv_state_restore (state, instance, NULL, NULL, 0, features);
            lilv_instance_free (instance);
            ++loaded;
        }
        lilv_state_free (state);
    }
    printf ("%u presets loaded, %d parameters checked\n", loaded, argc - 2);
    /* Without this, a plug-in with no presets would pass, because the loop above would have
       nothing to check. */
    if (lilv_nodes_size (presets) == 0)
        fault ("no presets", argv[1]);

    /* Everything obtained from the world is released before the world itself. */
    lilv_nodes_free (presets);
    lilv_node_free (presetClass);
    lilv_nodes_free (parameters);
    lilv_node_free (writable);
    lilv_node_free (maintainer);
    lilv_node_free (license);
    lilv_node_free (description);
    lilv_node_free (name);
    lilv_node_free (uri);
    lilv_world_free (world);
    for (LV2_URID i = 0; i < numUris; ++i)
        free (uris[i]);
    return faults == 0 ? 0 : 1;
}
