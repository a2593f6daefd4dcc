#!/usr/bin/python3
"""Writes the small ONNX models the face tests run, into the folder given as the argument.

Detector stand-ins have YuNet's input (1 x 3 x 640 x 640) and its twelve outputs in YuNet's
order (class scores, objectness, boxes, landmarks; strides 8, 16, 32), named so that sorting
by name reverses that order. Only the class score of stride 8 looks at the picture: it is the
mean of the red channel over the cell divided by 255, so a red 8 x 8 block on a cell is a face
there with score 1. Objectness is 1 everywhere; every box is centred in its cell, 2 cells wide
and high; the landmarks sit at the cell's corners and centre.

Embedder stand-ins have SFace's input (1 x 3 x 112 x 112). "embed_mean" gives the means of
channels 0, 1 and 2 and a constant 255, so the vector shows both the channel order and the
scale of the input.

Run with Debian's interpreter (/usr/bin/python3), which sees python3-onnx.
"""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

STRIDES = (8, 16, 32)


class Graph:
    def __init__(self, side):
        self.nodes, self.inits, self.outputs = [], [], []
        self.side = side
        self.n = 0

    def name(self, stem):
        self.n += 1
        return f"{stem}_{self.n}"

    def const(self, array, stem="c"):
        name = self.name(stem)
        self.inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def node(self, op, inputs, **attrs):
        out = self.name(op.lower())
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def conv(self, weight, bias, stride):
        return self.node("Conv", ["input", self.const(weight.astype(np.float32), "w"),
                                  self.const(bias.astype(np.float32), "b")],
                         kernel_shape=[stride, stride], strides=[stride, stride])

    def output(self, value, name, shape, elem=TensorProto.FLOAT):
        self.nodes.append(helper.make_node("Identity", [value], [name]))
        self.outputs.append(helper.make_tensor_value_info(name, elem, shape))

    def save(self, path):
        graph = helper.make_graph(self.nodes, "g",
                                  [helper.make_tensor_value_info("input", TensorProto.FLOAT,
                                                                 [1, 3, self.side, self.side])],
                                  self.outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
        model.ir_version = 6
        onnx.checker.check_model(model)
        onnx.save(model, path)


def level_output(g, kind, stride):
    grid = 640 // stride
    channels = {"cls": 1, "obj": 1, "bbox": 4, "kps": 10}[kind]
    weight = np.zeros((channels, 3, stride, stride))
    bias = np.zeros(channels)
    if kind == "cls" and stride == 8:
        weight[0, 2] = 1.0 / (255 * stride * stride)
    elif kind == "obj":
        bias[0] = 1
    elif kind == "bbox":
        bias[:] = [0.5, 0.5, math.log(2), math.log(2)]
    elif kind == "kps":
        bias[:] = [0, 0, 1, 0, 0.5, 0.5, 0, 1, 1, 1]
    out = g.conv(weight, bias, stride)
    out = g.node("Reshape", [out, g.const(np.array([1, channels, grid * grid], dtype=np.int64))])
    return g.node("Transpose", [out], perm=[0, 2, 1]), [1, grid * grid, channels]


def detector(path, count=12, int_output=None):
    g = Graph(640)
    values = [level_output(g, kind, s) for kind in ("cls", "obj", "bbox", "kps") for s in STRIDES]
    values += [values[3]] * max(0, count - 12)
    for k, (value, shape) in enumerate(values[:count]):
        name = f"out_{count - 1 - k:02d}"
        if k == int_output:
            g.output(g.node("Cast", [value], to=TensorProto.INT64), name, shape, TensorProto.INT64)
        else:
            g.output(value, name, shape)
    g.save(path)


def embedder(path, weight, bias, int_output=False):
    g = Graph(112)
    out = g.node("Conv", ["input", g.const(weight.astype(np.float32), "w"), g.const(bias.astype(np.float32), "b")],
                 kernel_shape=[1, 1])
    out = g.node("Flatten", [g.node("GlobalAveragePool", [out])])
    if int_output:
        g.output(g.node("Cast", [out], to=TensorProto.INT64), "embedding", [1, 4], TensorProto.INT64)
    else:
        g.output(out, "embedding", [1, 4])
    g.save(path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    detector(os.path.join(folder, "detect_12.onnx"))
    detector(os.path.join(folder, "detect_11.onnx"), count=11)
    detector(os.path.join(folder, "detect_13.onnx"), count=13)
    detector(os.path.join(folder, "detect_int.onnx"), int_output=6)
    mean_w = np.zeros((4, 3, 1, 1))
    for c in range(3):
        mean_w[c, c] = 1
    embedder(os.path.join(folder, "embed_mean.onnx"), mean_w, np.array([0, 0, 0, 255]))
    embedder(os.path.join(folder, "embed_zero.onnx"), np.zeros((4, 3, 1, 1)), np.zeros(4))
    embedder(os.path.join(folder, "embed_int.onnx"), mean_w, np.array([0, 0, 0, 255]), int_output=True)


if __name__ == "__main__":
    main()
