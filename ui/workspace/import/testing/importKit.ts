// Reaching the import's buttons, popover and hidden file input in a rendered test.
import { act } from "../../../widgets/testing/testRender";

export function importKit(container: () => HTMLElement) {
  const button = (label: string) =>
    [...container().querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label);
  const popover = () => container().querySelector("[role=dialog]");
  /** Chooses a file in the hidden input, as the file dialog does. */
  const choose = async (file: File): Promise<void> => {
    const input = container().querySelector<HTMLInputElement>("input[type=file]")!;
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    await act(async () => {
      input.dispatchEvent(new Event("change", { bubbles: true }));
    });
  };
  return { button, popover, choose };
}

/** How long a test waits for what it checks: long enough for a busy machine. */
export const WAIT = { timeout: 10_000, interval: 20 };
