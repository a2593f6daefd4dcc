#!/usr/bin/env python3
"""Writes the culling model's text: three heads of 773 weights over a photo's 768-value
fingerprint and five measures. The weights we have are the first three and the last five of
each head; the rest are zero until a trained set replaces them."""
import json
import sys

FEATURES = 773
HEADS = {
    "hero": ("binary", -6.932352, [-31.145129, -18.604041, 5.410761],
             [-4.565225, 1.914069, 0.119755, -0.893864, 0.350427]),
    "storyRank": ("linear", 36.483836, [-59.703162, 13.547649, 42.907968],
                  [-0.72256, 1.57981, 0.528563, -0.952031, -0.500925]),
    "emotionScore": ("linear", 63.592122, [-57.043047, 7.446186, 23.166623],
                     [-0.874295, -5.451348, 0.282331, -1.566846, -2.511097]),
}


def head(kind, bias, first, last, extra=None):
    w = first + [0] * (FEATURES - len(first) - len(last)) + last
    h = {"kind": kind}
    if extra:
        h.update(extra)
    h["w"] = w
    h["b"] = bias
    return h


model = {"version": 1, "features": FEATURES, "heads": {}}
for name, (kind, bias, first, last) in HEADS.items():
    model["heads"][name] = head(kind, bias, first, last, {"positive": "True"} if name == "hero" else None)
text = json.dumps(model, separators=(",", ":"))
out = sys.argv[1] if len(sys.argv) > 1 else "src/analysis/cull_model_text.inc"
with open(out, "w") as f:
    f.write("// Made by tools/cull-model/make_model_text.py; do not edit.\n")
    f.write('R"model(' + text + ')model"\n')
