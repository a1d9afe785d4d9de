// Printing, to paper or to a PDF through the print dialog: the page formats, the page rule
// that sets the printed page's size and margins, and the print sequence. What prints is
// the print sheet that the root shows while the view store says so (PrintSheets.tsx);
// everything else of the page is hidden in print.

import { useViewStore } from "../data/stores/viewStore";

export type PageFormatId = "a4" | "roman" | "poche";

export interface PageFormat {
  label: string;
  /** Width then height, as CSS lengths. */
  size: string;
  /** Vertical then horizontal margin, as CSS lengths. */
  margin: string;
  hint: string;
}

/** The manuscript's printed formats, in the order the export menu offers them. */
export const PAGE_FORMATS: Readonly<Record<PageFormatId, PageFormat>> = {
  a4: { label: "A4", size: "21cm 29.7cm", margin: "25mm 20mm", hint: "le format qu'attend un éditeur" },
  roman: { label: "format roman", size: "14cm 21.6cm", margin: "18mm 15mm", hint: "le format courant d'un roman broché" },
  poche: { label: "format poche", size: "11cm 18cm", margin: "14mm 12mm", hint: "le format d'un livre de poche" },
};

export const PAGE_FORMAT_ORDER: readonly PageFormatId[] = ["a4", "roman", "poche"];

/** The id of the style element that holds the printed page's rule. */
export const PAGE_RULE_ID = "ardel-page-size";

/** Time given to the print sheet to be laid out before the print dialog opens. */
export const PRINT_LAYOUT_MS = 60;

/**
 * Sets the printed page to the format: the root element's `data-page-format` (the print
 * rules that differ by format, and the desktop shell's paper, read it) and the page rule.
 * Both stay until the next call.
 */
export function applyPageFormat(id: PageFormatId): void {
  const format = PAGE_FORMATS[id];
  document.documentElement.setAttribute("data-page-format", id);
  let rule = document.getElementById(PAGE_RULE_ID);
  if (!rule) {
    rule = document.createElement("style");
    rule.id = PAGE_RULE_ID;
    document.head.appendChild(rule);
  }
  rule.textContent = `@page { size: ${format.size}; margin: ${format.margin}; }`;
}

/**
 * Whether a print is under way: a sheet is shown from the moment a print starts until its
 * dialog has returned and the print has run.
 */
export function printRunning(): boolean {
  const { printing, printEntityId } = useViewStore.getState();
  return printing || printEntityId !== null;
}

/**
 * Shows a print sheet, opens the print dialog once it is laid out, and takes the sheet
 * away when the dialog returns, whether the writer printed, saved or cancelled, and
 * whatever failed. One print at a time: a request while another runs is ignored, since
 * its end would take the sheet away from under the print that is running (or change the
 * paper it is laid out on).
 */
async function printSheet(format: PageFormatId, show: () => void, hide: () => void): Promise<void> {
  if (printRunning()) return;
  try {
    applyPageFormat(format);
    show();
    await new Promise((resolve) => setTimeout(resolve, PRINT_LAYOUT_MS));
    // A browser's print() returns once its dialog closed. The desktop application's answers
    // a promise, settled once the print has run (or rejected with why it could not).
    await (window.print() as unknown);
  } finally {
    hide();
  }
}

/** Prints the open manuscript in one of its formats; nothing while another print runs. */
export function printManuscript(format: PageFormatId): Promise<void> {
  const view = useViewStore.getState();
  return printSheet(
    format,
    () => view.setPrinting(true),
    () => view.setPrinting(false),
  );
}

/** Prints one story-bible entry's sheet, on A4 (the entry sheet's "imprimer"); nothing while another print runs. */
export function printEntitySheet(entityId: string): Promise<void> {
  const view = useViewStore.getState();
  return printSheet(
    "a4",
    () => view.setPrintEntityId(entityId),
    () => view.setPrintEntityId(null),
  );
}
