# Run after JUCE has written the LV2 bundle's description files (cmake -DBUNDLE=<dir> -P this file).
# JUCE 7's generator writes a few statements that contradict the LV2 vocabularies, so strict checkers
# such as lv2_validate reject the bundle. This mends exactly those statements; a generator that no
# longer writes them leaves nothing to mend.
if(NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "tidy_lv2_turtle: no bundle at '${BUNDLE}'")
endif()

function(rewrite_turtle file)
    file(READ "${BUNDLE}/${file}" text)
    set(original "${text}")
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 1 ${last} 2)
        math(EXPR j "${i} + 1")
        string(REGEX REPLACE "${ARGV${i}}" "${ARGV${j}}" text "${text}")
    endforeach()
    if(NOT text STREQUAL original)
        file(WRITE "${BUNDLE}/${file}" "${text}")
    endif()
endfunction()

# The plug-in is a delay and, for the doap properties it carries, a project, under the project's
# licence, with a description of what it does. Port properties belong to ports only: on the parameters the range's type and the scale
# points say the same. The maintainer has no homepage or mail address: empty URIs would resolve to
# the bundle's own file. Each parameter's symbol is its id, the name hosts' consoles set it by (jalv
# otherwise makes one from the whole URI). Speed counts semitones.
rewrite_turtle(dsp.ttl
    "\n\ta lv2:Plugin ;\n" "\n\ta lv2:Plugin , lv2:DelayPlugin , doap:Project ;\n\tdoap:license <http://opensource.org/licenses/GPL-3.0> ;\n"
    "\n\tlv2:portProperty lv2:enumeration[^;\n]*;\n" "\n"
    "\t\tfoaf:(homepage|mbox) <> ;\n" ""
    "\n\tdoap:description \"QUORVEL\" ;\n"
    "\n\tdoap:description \"Stereo reverse delay with a lo-fi character: the input played backwards in segments, at a chosen pitch, with up to ten fading repeats.\" ;\n"
    "\nplug:([a-z][a-z0-9_]*)\n\ta lv2:Parameter ;\n" "\nplug:\\1\n\ta lv2:Parameter ;\n\tlv2:symbol \"\\1\" ;\n"
    "\nplug:speed\n\ta lv2:Parameter ;\n" "\nplug:speed\n\ta lv2:Parameter ;\n\tunits:unit units:semitone12TET ;\n")

# noUserResize is a feature, not extension data; the options interface is extension data, not a feature.
rewrite_turtle(ui.ttl
    "\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\tui:resize ;"
    "\t\topts:interface ,\n\t\topts:options ;" "\t\topts:options ;")

# The one program has no name and nothing to recall: an unnamed preset that sets an undeclared property
# would only clutter hosts' preset lists.
rewrite_turtle(manifest.ttl
    "\n<[^>\n]*:preset[0-9]+>\n\ta pset:Preset ;\n[^\n]*\n[^\n]*\n\tstate:state [^\n]*\n" "")
