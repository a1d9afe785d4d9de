import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../shell/testing/fakeShell";
import { DOCX_FORMAT, EPUB_FORMAT, TEXT_FORMAT, fileSlug, saveExport, textFileBytes, withExtension } from "./saveExport";

describe("fileSlug", () => {
  it.each([
    ["Le Rouge et le Noir", "le-rouge-et-le-noir"],
    ["L'Été", "l-e-te"],
    ["  Mon roman !  ", "mon-roman"],
    ["Œuvre n°2 — brouillon", "uvre-n-2-brouillon"],
    ["***", "manuscrit"],
    ["", "manuscrit"],
  ])("%j gives %j", (title, slug) => {
    expect(fileSlug(title)).toBe(slug);
  });
});

describe("withExtension", () => {
  it.each([
    ["/home/j/mon roman", "/home/j/mon roman.docx"],
    ["/home/j/mon-roman.docx", "/home/j/mon-roman.docx"],
    ["/home/j/mon-roman.odt", "/home/j/mon-roman.odt"],
    ["/home/j.v/roman", "/home/j.v/roman.docx"],
    ["/home/j/.roman", "/home/j/.roman.docx"],
  ])("%j is saved as %j", (path, saved) => {
    expect(withExtension(path, DOCX_FORMAT)).toBe(saved);
  });
});

describe("textFileBytes", () => {
  it("is UTF-8 without a byte-order mark, with line feeds alone", () => {
    const bytes = textFileBytes("\uFEFFÉté\r\nun\rdeux\n");
    expect([...bytes]).toEqual([...new TextEncoder().encode("Été\nun\ndeux\n")]);
    expect([...bytes.subarray(0, 2)]).toEqual([0xc3, 0x89]);
  });
});

describe("saveExport in the desktop shell", () => {
  let uninstall = () => {};
  afterEach(() => uninstall());

  function shell(answer: string | null): FakeShell {
    const fake = new FakeShell().on("plugin:dialog|save", () => answer).on("write_export", () => null);
    uninstall = fake.install();
    return fake;
  }

  it("asks where with the file name alone and one filter, then writes the bytes there", async () => {
    const fake = shell("/home/j/Mon roman.docx");
    expect(await saveExport("mon-roman", DOCX_FORMAT, new Uint8Array([0x50, 0x4b, 0, 255]))).toBe(true);
    expect(fake.calls).toEqual([
      { cmd: "plugin:dialog|save", args: { defaultPath: "mon-roman.docx", filters: [{ name: "Document Word", extensions: ["docx"] }] } },
      { cmd: "write_export", args: { path: "/home/j/Mon roman.docx", data: [0x50, 0x4b, 0, 255] } },
    ]);
  });

  it("adds the format's extension to a name chosen without one", async () => {
    const fake = shell("/home/j/livre");
    await saveExport("l-e-te", EPUB_FORMAT, new Uint8Array([1]));
    expect(fake.calls[0]!.args).toEqual({ defaultPath: "l-e-te.epub", filters: [{ name: "Livre numérique", extensions: ["epub"] }] });
    expect(fake.calls[1]!.args).toEqual({ path: "/home/j/livre.epub", data: [1] });
  });

  it("writes nothing and answers false when the dialog is cancelled", async () => {
    const fake = shell(null);
    expect(await saveExport("roman", TEXT_FORMAT, new Uint8Array([1]))).toBe(false);
    expect(fake.calls.map((c) => c.cmd)).toEqual(["plugin:dialog|save"]);
  });

  it("passes the write's refusal on, as the shell words it", async () => {
    const fake = shell("/nulle/part/roman.txt");
    fake.on("write_export", () => {
      throw "écriture de /nulle/part/roman.txt : No such file or directory (os error 2)";
    });
    await expect(saveExport("roman", TEXT_FORMAT, new Uint8Array([1]))).rejects.toBe(
      "écriture de /nulle/part/roman.txt : No such file or directory (os error 2)",
    );
  });
});

describe("saveExport in a browser", () => {
  afterEach(() => vi.restoreAllMocks());

  it("downloads the bytes under the slug and the extension, and lets the address go at once", async () => {
    const blobs: Blob[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      blobs.push(blob as Blob);
      return "blob:export";
    });
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    const clicked: Array<{ href: string; download: string; revoked: boolean }> = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download, revoked: revoke.mock.calls.length > 0 });
    });

    expect(await saveExport("mon-roman", DOCX_FORMAT, new Uint8Array([7, 8]))).toBe(true);
    expect(clicked).toEqual([{ href: "blob:export", download: "mon-roman.docx", revoked: false }]);
    expect(revoke).toHaveBeenCalledWith("blob:export");
    expect(blobs[0]!.type).toBe(DOCX_FORMAT.mime);
    expect([...new Uint8Array(await blobs[0]!.arrayBuffer())]).toEqual([7, 8]);
  });
});
