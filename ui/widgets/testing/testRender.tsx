// Renders a component into jsdom for a unit test, with React's act() around every change.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  rerender(node: ReactNode): void;
  unmount(): void;
}

export function render(node: ReactNode): Rendered {
  const container = document.createElement("div");
  document.body.append(container);
  let root: Root;
  act(() => {
    root = createRoot(container);
    root.render(node);
  });
  return {
    container,
    rerender: (next) => act(() => root.render(next)),
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

/** For a test file: answers a function that renders a node and answers its container; it is unmounted after the test. */
export function useRender(): (node: ReactNode) => HTMLElement {
  let shown: Rendered | null = null;
  afterEach(() => {
    shown?.unmount();
    shown = null;
  });
  return (node) => {
    shown?.unmount();
    shown = render(node);
    return shown.container;
  };
}

/** The text of every element under `root` matching `css`, in document order. */
export function textsOf(root: ParentNode, css: string): string[] {
  return [...root.querySelectorAll(css)].map((e) => e.textContent ?? "");
}

/** The first button under `root` whose text is `label`. */
export function buttonNamed(root: ParentNode, label: string): HTMLButtonElement | undefined {
  return [...root.querySelectorAll("button")].find((b) => b.textContent === label);
}

/** Types a whole new value into a field as one input event, the way React listens for it. */
export function typeInto(field: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export function key(target: Element, k: string): void {
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
  });
}

export function blur(field: HTMLElement): void {
  act(() => field.blur());
}

export { act };
