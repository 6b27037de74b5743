// Screenshots read back as pixels. Decoding happens in a blank page of its own, so the page
// under test is not touched and no decoder package is needed. The blank page gets a context
// of its own where it can: a second tab in the same window would send the page under test to
// the background, where its frames (and so its screenshots) slow to a crawl.
export async function pixelReader(pageUnderTest) {
  const browser = pageUnderTest.context().browser();
  const context = browser ? await browser.newContext() : pageUnderTest.context();
  const page = await context.newPage();
  if (!browser) await pageUnderTest.bringToFront();
  return {
    // { width, height, at(x, y) -> [r, g, b, a] }
    async read(png) {
      const { width, height, rgba } = await page.evaluate(async (b64) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const canvas = Object.assign(document.createElement("canvas"), { width: img.naturalWidth, height: img.naturalHeight });
        const g = canvas.getContext("2d");
        g.drawImage(img, 0, 0);
        const bytes = g.getImageData(0, 0, canvas.width, canvas.height).data;
        let bin = "";
        for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return { width: canvas.width, height: canvas.height, rgba: btoa(bin) };
      }, png.toString("base64"));
      const data = Buffer.from(rgba, "base64");
      return {
        width,
        height,
        at(x, y) {
          const i = (Math.round(y) * width + Math.round(x)) * 4;
          return [data[i], data[i + 1], data[i + 2], data[i + 3]];
        },
      };
    },
    // Whether an image URL (e.g. a data: favicon) decodes, and its size.
    decodes(url) {
      return page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        try { await img.decode(); } catch { return 0; }
        return img.naturalWidth;
      }, url);
    },
    close: () => (browser ? context.close() : page.close()),
  };
}

export const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
