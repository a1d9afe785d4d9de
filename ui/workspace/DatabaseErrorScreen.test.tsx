import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { App } from "../app/App";
import { DATABASE_ERROR_TITLE, DATABASE_UNTOUCHED } from "./DatabaseErrorScreen";
import { render, type Rendered } from "../widgets/testing/testRender";

let shown: Rendered | null = null;

beforeEach(() => useManuscriptStore.setState(useManuscriptStore.getInitialState(), true));
afterEach(() => {
  shown?.unmount();
  shown = null;
});

const text = (css: string) => shown!.container.querySelector(css)?.textContent ?? null;

describe("a database that cannot be opened", () => {
  it("is explained instead of the workspace: the file, the cause, that it was not touched, what to do", () => {
    useManuscriptStore.setState({
      loadError:
        'cannot open the database file "/home/claire/.config/digital.corvane.ardel/ardel.db": migration 4 is partially applied; fix and remove row from `_migrations` table',
    });
    shown = render(<App />);
    expect(useManuscriptStore.getState().ready).toBe(false);
    expect(text("h1")).toBe(DATABASE_ERROR_TITLE);
    expect(text("[data-testid=database-file]")).toBe("/home/claire/.config/digital.corvane.ardel/ardel.db");
    expect(text("[data-testid=database-cause]")).toBe(
      "migration 4 is partially applied; fix and remove row from `_migrations` table",
    );
    const all = shown.container.textContent!;
    expect(all).toContain(DATABASE_UNTOUCHED);
    expect(all).toContain("fermez ardel");
    expect(all).toContain("une copie de sauvegarde");
    expect(all).toContain("déplacez ardel.db ailleurs");
    // Nothing that would write is offered.
    expect(shown.container.querySelectorAll("button, input, form")).toHaveLength(0);
  });

  it("gives the whole text as the cause when it names no file", () => {
    useManuscriptStore.setState({ loadError: "the database bridge is closed" });
    shown = render(<App />);
    expect(text("[data-testid=database-file]")).toBeNull();
    expect(text("[data-testid=database-cause]")).toBe("the database bridge is closed");
  });

  it("shows nothing while the manuscripts are still being listed", () => {
    shown = render(<App />);
    expect(shown.container.textContent).toBe("");
  });
});
