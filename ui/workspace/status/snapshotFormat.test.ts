import { describe, expect, it } from "vitest";
import { formatSnapshotDate, snapshotPreview } from "./snapshotFormat";

describe("snapshotPreview", () => {
  const ninety = "a".repeat(90);
  it.each([
    ["an empty text", "", "vide"],
    ["an empty paragraph", "<p></p>", "vide"],
    ["white space only", "<p>  </p><p>\u00A0</p>", "vide"],
    ["exactly 90 characters whole", `<p>${ninety}</p>`, ninety],
    ["91 characters cut to 90 and an ellipsis", `<p>${ninety}b</p>`, `${ninety}…`],
    ["markup read as text", "<p>«\u202F<em>Oui</em>\u202F», dit&nbsp;-il.</p>", "«\u202FOui\u202F», dit\u00A0-il."],
    ["a script never run, its text no part of the writer's", "<p>x</p><script>window.hacked = 1</script>", "x"],
    ["paragraphs apart by one space", "<p>…non ; bon.</p><p>Elle demande.</p>", "…non ; bon. Elle demande."],
    ["headings, quotes and list items apart too", "<h2>Un</h2><blockquote><p>deux</p></blockquote><ul><li><p>trois</p></li><li>quatre</li></ul>", "Un deux trois quatre"],
    ["a hard break as a space", "<p>ligne<br>suivante</p>", "ligne suivante"],
    ["empty paragraphs between add nothing", "<p>a</p><p></p><p></p><p>b</p>", "a b"],
    ["the cut counts the spaces between blocks", `<p>${"a".repeat(45)}</p><p>${"b".repeat(45)}</p>`, `${"a".repeat(45)} ${"b".repeat(44)}…`],
    ["characters outside the basic plane counted whole", `<p>${"😀".repeat(91)}</p>`, `${"😀".repeat(90)}…`],
  ])("shows %s", (_name, html, expected) => {
    expect(snapshotPreview(html)).toBe(expected);
    expect((window as unknown as { hacked?: number }).hacked).toBeUndefined();
  });
});

describe("formatSnapshotDate", () => {
  it("reads day/month hour:minute on a 24-hour clock, in local time", () => {
    expect(formatSnapshotDate(new Date(2025, 2, 3, 9, 5).toISOString())).toBe("03/03 09:05");
    expect(formatSnapshotDate(new Date(2024, 11, 31, 23, 59, 59).toISOString())).toBe("31/12 23:59");
    expect(formatSnapshotDate(new Date(2024, 0, 1, 0, 0).toISOString())).toBe("01/01 00:00");
  });
});
