"""What the end-to-end tests need to know of the factory sounds, read from their data file:
    factory_sounds.py names DATA                      the sounds' names, one a line
    factory_sounds.py control-count DATA              how many controls each sound sets
    factory_sounds.py same-names DATA < LINES         fails unless the lines are exactly the names, in any order
    factory_sounds.py lv2-presets MANIFEST_NTRIPLES   each LV2 preset the manifest lists: URI, a tab, its label
    factory_sounds.py jalv-values DATA NAME LOG       fails unless jalv's dump of the plug-in's messages
                                                      reports the sound's value for every control
    factory_sounds.py host-values DATA NAME VALUES    fails unless a host's controls ("name=value[lower,upper]"
                                                      each) show the sound's values, or the defaults for
                                                      NAME "defaults"
"""
import json
import re
import sys

RDF_TYPE = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>"
PRESET = "<http://lv2plug.in/ns/ext/presets#Preset>"
LABEL = "<http://www.w3.org/2000/01/rdf-schema#label>"


# Each control's plain range and default, as the plug-ins declare them.
RANGES = {"mix": (0, 1, 0.5), "clock": (0, 1, 0.5), "speed": (-12, 12, 0), "volume": (0, 1, 0.87),
          "repeats": (1, 10, 1), "sync": (0, 1, 0), "bypass": (0, 1, 0)}


def sounds(data):
    with open(data, encoding="utf-8") as f:
        return json.load(f)


def controls(sound):
    return [key for key in sound if key not in ("id", "name", "description")]


def same_names(data, lines):
    expected = sorted(s["name"] for s in sounds(data))
    found = sorted(line.strip() for line in lines if line.strip())
    if found != expected:
        sys.exit(f"expected the sounds {expected}, found {found}")


def lv2_presets(ntriples):
    presets, labels = set(), {}
    with open(ntriples, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'(<[^>]*>) (<[^>]*>) (.*) \.$', line.strip())
            if not m:
                continue
            subject, predicate, obj = m.groups()
            if predicate == RDF_TYPE and obj == PRESET:
                presets.add(subject[1:-1])
            elif predicate == LABEL:
                labels[subject[1:-1]] = json.loads(obj.split("^^")[0])
    for uri in sorted(presets):
        print(f"{uri}\t{labels.get(uri, '')}")


def jalv_values(data, name, log):
    """jalv -d prints each message as Turtle under a "## Plugin => UI" or "## UI => Plugin" line. The
    first value the plug-in sends for each control is its answer to the UI's first request for all."""
    sound = next(s for s in sounds(data) if s["name"] == name)
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    reported = {}
    for message in text.split("## ")[1:]:
        if not message.startswith("Plugin => UI"):
            continue
        # A float is written "0.5"^^xsd:float, a count "4"^^xsd:int or 4, a switch true or false.
        for prop, value in re.findall(r'patch:property <[^>]*:(\w+)> ;\s*patch:value ("[^"]*"|[\w.+-]+)', message):
            value = value.strip('"')
            reported.setdefault(prop, {"true": 1.0, "false": 0.0}.get(value) if value in ("true", "false") else float(value))
    wrong = [f"{c}: {reported.get(c)} instead of {sound[c]}" for c in controls(sound)
             if c not in reported or abs(reported[c] - sound[c]) > 1e-6]
    if wrong:
        sys.exit(f"{name}: " + "; ".join(wrong))
    print(f"{name}: " + ", ".join(f"{c} {reported[c]:g}" for c in controls(sound)))


def host_values(data, name, values):
    """A host shows a value between its own lower and upper bound: the plain range, or a normalised
    or step-numbered one. A control whose name starts with a parameter's id (in any case) is that
    parameter; the first of each counts, and controls of the host's own are ignored."""
    if name == "defaults":
        expected = {c: RANGES[c][2] for c in RANGES}
    else:
        sound = next(s for s in sounds(data) if s["name"] == name)
        expected = {c: sound[c] for c in controls(sound)}
    shown = {}
    for item in values.split():
        m = re.fullmatch(r"([^=]+)=([^\[]+)\[([^,]+),([^\]]+)\]", item)
        if not m:
            sys.exit(f"cannot read the control {item!r}")
        control = re.split(r"[_ (]", m.group(1))[0].lower()
        if control in RANGES:
            shown.setdefault(control, tuple(float(x) for x in m.group(2, 3, 4)))
    wrong = []
    for control, plain in expected.items():
        if control not in shown:
            wrong.append(f"{control}: not shown")
            continue
        value, lower, upper = shown[control]
        low, high, _ = RANGES[control]
        want = lower + (plain - low) / (high - low) * (upper - lower)
        if abs(value - want) > 1e-4 * max(1.0, upper - lower):
            wrong.append(f"{control}: {value:g} instead of {want:g}")
    if wrong:
        sys.exit(f"{name}: " + "; ".join(wrong))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "names":
        print("\n".join(s["name"] for s in sounds(args[0])))
    elif command == "control-count":
        print(len(controls(sounds(args[0])[0])))
    elif command == "same-names":
        same_names(args[0], sys.stdin)
    elif command == "lv2-presets":
        lv2_presets(args[0])
    elif command == "jalv-values":
        jalv_values(*args)
    elif command == "host-values":
        host_values(*args)
    else:
        sys.exit(f"unknown command {command}")
