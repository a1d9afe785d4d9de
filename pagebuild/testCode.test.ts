import { describe, expect, it } from "vitest";
import { isTestCode } from "./testCode.ts";

describe("isTestCode", () => {
  it.each([
    ["/src/ui/data/testing/repoKit.ts", true],
    ["/src/ui/shell/testing/fakeShell.ts?v=3", true],
    ["C:\\src\\ui\\workspace\\testing\\testRender.tsx", true],
    ["/src/ui/data/tree.test.ts", true],
    ["/src/ui/widgets/widgets.test.tsx", true],
    ["/src/ui/data/tree.ts", false],
    ["/src/ui/data/testingNotes.ts", false],
    ["/src/ui/data/contest/entry.ts", false],
    ["/src/node_modules/@testing-library/dom/dist/index.js", false],
    ["\0vite/modulepreload-polyfill", false],
  ])("%s: %s", (id, expected) => {
    expect(isTestCode(id)).toBe(expected);
  });
});
