import { describe, expect, it } from "vitest";
import { formatGb, formatGbFr, joinFrenchList, wholeGb } from "./sizes";

const GIB = 1024 ** 3;

describe("sizes", () => {
  it.each([
    [0, "0,0", "0.0"],
    [1.5 * GIB, "1,5", "1.5"],
    [7.2 * GIB, "7,2", "7.2"],
    [5.2 * GIB + 2.0 * GIB, "7,2", "7.2"],
    [0.04 * GIB, "0,0", "0.0"],
    [0.05 * GIB + 1, "0,1", "0.1"],
    [12 * GIB, "12,0", "12.0"],
  ])("%d bytes: %s in French, %s on the cards", (bytes, fr, point) => {
    expect(formatGbFr(bytes)).toBe(fr);
    expect(formatGb(bytes)).toBe(point);
  });

  it.each([
    [15.5, 16],
    [15.49, 15],
    [0.5, 1],
    [7.8, 8],
    [231.5, 232],
  ])("%d GB is %d whole", (gb, whole) => {
    expect(wholeGb(gb)).toBe(whole);
  });

  it.each([
    [[], ""],
    [["Rapide"], "Rapide"],
    [["Rapide", "Approfondi"], "Rapide et Approfondi"],
    [["Rapide", "Équilibré", "Approfondi"], "Rapide, Équilibré et Approfondi"],
  ])("%j is written %j", (names, text) => {
    expect(joinFrenchList(names)).toBe(text);
  });
});
