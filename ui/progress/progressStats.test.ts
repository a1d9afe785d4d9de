import { describe, expect, it } from "vitest";
import type { Node, ProgressPoint } from "../data/records";
import { buildTree } from "../data/tree";
import {
  RECENT_DAYS,
  bestDay,
  flattenNodes,
  manuscriptSigns,
  recentDays,
  signCount,
  todaysWords,
  unit,
  utcDay,
  writingDays,
} from "./progressStats";

const rows = (...points: Array<[string, number]>): ProgressPoint[] => points.map(([day, words]) => ({ day, words }));

describe("recorded days", () => {
  it.each([
    ["the first row counts all its words", rows(["2025-03-01", 400]), [400]],
    ["later rows count what they added", rows(["2025-03-01", 1000], ["2025-03-02", 1250]), [1000, 250]],
    [
      "a day that lost words wrote 0, and the next counts from what was left",
      rows(["2025-03-01", 1000], ["2025-03-02", 800], ["2025-03-03", 900]),
      [1000, 0, 100],
    ],
  ])("%s", (_what, given, written) => {
    expect(recentDays(given).map((d) => d.written)).toEqual(written);
  });

  it("keeps only the last 30 days for the chart, the best day and the writing days", () => {
    const many = rows(...Array.from({ length: 40 }, (_, i): [string, number] => [`2025-01-${String(i + 1).padStart(2, "0")}`, (i + 1) * 100 + (i === 2 ? 5000 : 0)]));
    const days = recentDays(many);
    expect(days).toHaveLength(RECENT_DAYS);
    expect(days[0].day).toBe("2025-01-11");
    // The big third day is out of the window: the best is an ordinary day.
    expect(bestDay(days)).toBe(100);
    expect(writingDays(days)).toBe(30);
  });

  it("counts no best day and no writing day when nothing was written", () => {
    const flat = recentDays(rows(["2025-03-01", 0], ["2025-03-02", 0]));
    expect(bestDay(flat)).toBe(0);
    expect(writingDays(flat)).toBe(0);
    expect(writingDays(recentDays([]))).toBe(0);
  });
});

describe("today's words", () => {
  const today = "2025-03-02";
  it.each([
    ["against the latest row before today", 1250, rows(["2025-03-01", 1000], ["2025-03-02", 1250]), 250],
    ["the whole total without a row before today", 1250, rows(["2025-03-02", 1250]), 1250],
    ["the whole total without any row", 300, [], 300],
    ["never below 0 after deleting", 900, rows(["2025-02-27", 500], ["2025-03-01", 1000]), 0],
  ])("are counted %s", (_what, total, given, expected) => {
    expect(todaysWords(total, given, today)).toBe(expected);
  });

  it("take today in UTC", () => {
    expect(utcDay(new Date("2025-03-01T23:30:00-02:00"))).toBe("2025-03-02");
  });
});

describe("characters", () => {
  it.each([
    ["<p>a&nbsp;b</p><p>&eacute;</p>", 5],
    ["<h2>Un</h2><p>deux  trois</p>", 13],
    ["<p>x&#8217;y</p>", 3],
    ['<p class="a">a<br>b</p><ul><li>c</li><li>d</li></ul>', 6],
    ["", 0],
    ["<p>   </p>", 0],
    ["<p>\u{1F600}</p>", 2],
  ])("%j counts %i", (html, count) => {
    expect(signCount(html)).toBe(count);
  });

  it("add up over every node, parts and empty nodes included", () => {
    const nodes = [{ content: "<p>abc</p>" }, { content: "" }, { content: "<p>de</p>" }] as Node[];
    expect(manuscriptSigns(nodes)).toBe(5);
  });
});

describe("chapter list", () => {
  const node = (id: string, kind: Node["kind"], parentId: string | null, position: number) =>
    ({ id, kind, parentId, position, title: id, wordCount: 0, projectId: "p" }) as Node;

  it("lists chapters and scenes depth first, without parts", () => {
    const tree = buildTree([
      node("partie", "part", null, 0),
      node("ch2", "chapter", "partie", 1),
      node("ch1", "chapter", "partie", 0),
      node("sc1", "scene", "ch1", 0),
      node("ch3", "chapter", null, 1),
    ]);
    expect(flattenNodes(tree).map((n) => n.id)).toEqual(["ch1", "sc1", "ch2", "ch3"]);
  });
});

it("uses the singular up to 1", () => {
  expect([0, 1, 2, 1250].map((n) => unit(n, "mot", "mots"))).toEqual(["mot", "mot", "mots", "mots"]);
});
