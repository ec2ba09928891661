"use strict";
// Draws a new 320x200 picture 70 times a second (bare.html).
onmessage = (event) => {
  const context = event.data.canvas.getContext("2d", { alpha: false });
  const image = new ImageData(320, 200);
  const pixels = new Uint32Array(image.data.buffer);
  let frame = 0;
  setInterval(() => {
    frame += 1;
    for (let y = 0; y < 200; ++y) {
      for (let x = 0; x < 320; ++x) pixels[y * 320 + x] = 0xff000000 | (((x + frame) & 255) << 8) | ((y + frame) & 255);
    }
    context.putImageData(image, 0, 0);
  }, 1000 / 70);
};
