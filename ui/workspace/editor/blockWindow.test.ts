import { describe, expect, it } from "vitest";
import { blockAt, hiddenBlocksRule, liveRanges, skipsBlocksCheaply, type Range } from "./blockWindow";

describe("liveRanges", () => {
  const one = (i: number): Range => [i, i];
  const cases: { name: string; spans: Range[]; count: number; reach: number; ranges: Range[] }[] = [
    { name: "one block in the middle", spans: [one(50)], count: 100, reach: 10, ranges: [[40, 60]] },
    { name: "the blocks in view", spans: [[45, 70]], count: 100, reach: 10, ranges: [[35, 80]] },
    { name: "clipped at both ends", spans: [one(3), one(97)], count: 100, reach: 10, ranges: [[0, 13], [87, 99]] },
    { name: "the view and a caret far apart, out of order", spans: [[78, 82], one(10), one(10)], count: 100, reach: 5, ranges: [[5, 15], [73, 87]] },
    { name: "overlapping runs merged", spans: [one(20), one(28)], count: 100, reach: 5, ranges: [[15, 33]] },
    { name: "touching runs merged", spans: [one(20), one(31)], count: 100, reach: 5, ranges: [[15, 36]] },
    { name: "runs one block apart kept apart", spans: [one(20), one(32)], count: 100, reach: 5, ranges: [[15, 25], [27, 37]] },
    { name: "a run inside another", spans: [[40, 60], one(52)], count: 100, reach: 10, ranges: [[30, 70]] },
    { name: "a reach longer than the text", spans: [one(5)], count: 8, reach: 100, ranges: [[0, 7]] },
  ];
  it.each(cases)("$name", ({ spans, count, reach, ranges }) => {
    expect(liveRanges(spans, count, reach)).toEqual(ranges);
  });
});

describe("hiddenBlocksRule", () => {
  it("keeps the first and last blocks and each run (counted from one) out of the held blocks", () => {
    expect(hiddenBlocksRule(".x", [[0, 9], [40, 60]])).toBe(
      ".x > :not(:first-child, :last-child, :nth-child(n+1):nth-child(-n+10), :nth-child(n+41):nth-child(-n+61)) { content-visibility: hidden; }",
    );
  });

  it("matches exactly the blocks outside the runs in a document", () => {
    document.body.innerHTML = `<div class="x">${"<p></p>".repeat(12)}</div>`;
    const rule = hiddenBlocksRule(".x", [[3, 4], [8, 8]]);
    const selector = rule.slice(0, rule.indexOf(" {"));
    const held = [...document.querySelectorAll(".x > p")].flatMap((p, i) => (p.matches(selector) ? [i] : []));
    expect(held).toEqual([1, 2, 5, 6, 7, 9, 10]);
  });
});

describe("blockAt", () => {
  const tops = [0, 100, 150, 400, 410, 900];
  const cases: [number, number][] = [
    [-50, 0],
    [0, 0],
    [99, 0],
    [100, 1],
    [399, 2],
    [405, 3],
    [410, 4],
    [899, 4],
    [900, 5],
    [5000, 5],
  ];
  it.each(cases)("at %i is block %i", (y, index) => {
    expect(blockAt(tops.length, (i) => tops[i], y)).toBe(index);
  });

  it("reads the tops of a few blocks only", () => {
    const read: number[] = [];
    const count = 3000;
    expect(blockAt(count, (i) => (read.push(i), i * 20), 20 * 1234 + 5)).toBe(1234);
    expect(read.length).toBeLessThanOrEqual(13);
  });
});

describe("skipsBlocksCheaply", () => {
  const cases: [string, string, boolean][] = [
    ["Chromium", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36", true],
    ["headless Chromium", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 Safari/537.36", true],
    ["WebView2", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0", true],
    ["WebKitGTK", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", false],
    ["Safari", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 Safari/605.1.15", false],
    ["Firefox", "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", false],
  ];
  it.each(cases)("%s", (_name, userAgent, expected) => {
    expect(skipsBlocksCheaply(userAgent)).toBe(expected);
  });
});
