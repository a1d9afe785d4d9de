// Test kits (fakes, builders, render helpers) sit in `testing/` folders beside the code they
// serve, and tests in `*.test.ts(x)` files. Neither ships: this check fails the build when
// the page's own code imports one, so that what ships is the tree without those files.
import type { Plugin } from "vite";

const TEST_CODE = /(^|\/)testing\/|\.test\.[cm]?[jt]sx?$/;

/** Whether a module id of the build names a test kit or a test of the project. */
export function isTestCode(id: string): boolean {
  const file = id.split("?")[0].replaceAll("\\", "/");
  return !file.includes("/node_modules/") && TEST_CODE.test(file);
}

/** Fails the build when a test kit or a test is part of the page. */
export function noTestCode(): Plugin {
  return {
    name: "ardel-no-test-code",
    apply: "build",
    transform(_code, id) {
      if (isTestCode(id)) this.error(`test code in the page: ${id} is imported by code that ships`);
      return null;
    },
  };
}
