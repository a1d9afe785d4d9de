import { describe, expect, it } from "vitest";
import { spokeAt } from "./relationLayout";

/** A spoke rounded to what a reader of the drawing sees. */
function seen(index: number, count: number) {
  const s = spokeAt(index, count);
  const r = (v: number) => Math.round(v * 100) / 100 + 0; // + 0 turns -0 into 0
  return { end: [r(s.endX), r(s.endY)], label: [r(s.labelX), r(s.labelY)], rotate: r(s.labelRotation), nameDy: s.nameDy };
}

describe("the relation map's spokes", () => {
  it.each([
    // One link: straight up, the name above its dot.
    [1, [{ end: [260, 45], label: [260, 95.4], rotate: -90, nameDy: -10 }]],
    // Two: up and down; the lower name below its dot.
    [2, [{ end: [260, 45], label: [260, 95.4], rotate: -90, nameDy: -10 }, { end: [260, 255], label: [260, 204.6], rotate: 90, nameDy: 18 }]],
    // Three: up, then down right, then down left, whose label turns half a circle more.
    [
      3,
      [
        { end: [260, 45], label: [260, 95.4], rotate: -90, nameDy: -10 },
        { end: [350.93, 202.5], label: [307.28, 177.3], rotate: 30, nameDy: 18 },
        { end: [169.07, 202.5], label: [212.72, 177.3], rotate: 330, nameDy: 18 },
      ],
    ],
    // Four: up, right, down, left; the left label reads left to right (180° more than its angle).
    [
      4,
      [
        { end: [260, 45], label: [260, 95.4], rotate: -90, nameDy: -10 },
        { end: [365, 150], label: [314.6, 150], rotate: 0, nameDy: 18 },
        { end: [260, 255], label: [260, 204.6], rotate: 90, nameDy: 18 },
        { end: [155, 150], label: [205.4, 150], rotate: 360, nameDy: 18 },
      ],
    ],
  ])("%i link(s)", (count, expected) => {
    expect(Array.from({ length: count }, (_, i) => seen(i, count))).toEqual(expected);
  });

  it("puts a name above its dot only in the upper part of the circle", () => {
    // Eight links: the spokes at -45° and -135° are high enough (sin < -0.2), the level ones are not.
    expect(Array.from({ length: 8 }, (_, i) => spokeAt(i, 8).nameDy)).toEqual([-10, -10, 18, 18, 18, 18, 18, -10]);
  });
});
