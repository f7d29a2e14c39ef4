// Checks of what a reader sees, run in the page by `page.evaluate` (so each function is self-contained).

// The contrast of every text the page shows, from the computed colours (WCAG relative luminance). A text's colour
// and the backgrounds behind it are composited as the browser draws them: each box's background over what is
// behind the box, and each box's opacity mixing what the box drew with what lay behind it. Disabled controls are
// left out; caption cards are not, a card being content whatever its state.
export function measureTexts() {
  const rgba = (css) => {
    const [r, g, b, a = 1] = css.match(/[\d.]+/g).map(Number);
    return [r, g, b, a];
  };
  // `colour` over the opaque `under`.
  const over = ([r, g, b, a], under) => [r, g, b].map((v, i) => a * v + (1 - a) * under[i]);
  const mix = (under, drawn, opacity) => under.map((v, i) => opacity * drawn[i] + (1 - opacity) * v);

  // What `colour` painted in the innermost of `boxes` (outermost first) looks like on the canvas; with no colour,
  // the background seen there.
  const seen = (boxes, colour, i = 0, behind = [255, 255, 255]) => {
    const style = getComputedStyle(boxes[i]);
    const ground = over(rgba(style.backgroundColor), behind);
    const drawn =
      i === boxes.length - 1 ? (colour ? over(rgba(colour), ground) : ground) : seen(boxes, colour, i + 1, ground);
    return mix(behind, drawn, Number(style.opacity));
  };
  const luminance = (rgb) => {
    const linear = (v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    const [r, g, b] = rgb.map((v) => linear(v / 255));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const hex = (rgb) => `#${rgb.map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
  const ancestry = (el) => {
    const boxes = [];
    for (; el; el = el.parentElement) boxes.unshift(el);
    return boxes;
  };
  const disabled = (el) => {
    const control = el.closest('button, input, select, textarea');
    return Boolean(control?.disabled) && !control.classList.contains('segment');
  };
  // Where a text is, for a failure message: its element, and the card or region that holds it.
  const where = (el) => {
    const name = (e) => [e.localName, ...e.classList].join('.');
    const region = el.closest('.segment, .error-banner, .update-banner, .brand, .stage-bar, .panel, .feed');
    return region && region !== el ? `${name(region)} ${name(el)}` : name(el);
  };

  const measure = (el, text, colour) => {
    const style = getComputedStyle(el);
    const boxes = ancestry(el);
    const [fore, back] = [seen(boxes, colour), seen(boxes, null)];
    const [light, dark] = [luminance(fore), luminance(back)].sort((x, y) => y - x);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    return {
      text,
      where: where(el),
      ratio: (light + 0.05) / (dark + 0.05),
      needed: large ? 3 : 4.5,
      colour: `${colour}, seen ${hex(fore)} on ${hex(back)}`,
    };
  };

  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data.trim();
    const el = node.parentElement;
    // A select's options are drawn by the select, measured below.
    if (!text || el.closest('select') || disabled(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const drawn = [...range.getClientRects()].some((r) => r.width > 0 && r.height > 0);
    const style = getComputedStyle(el);
    if (drawn && style.visibility === 'visible') found.push(measure(el, text, style.color));
  }
  // What the fields show: the chosen option, the value, or the placeholder of an empty field.
  for (const el of document.querySelectorAll('select, input[type=text], input[type=password]')) {
    if (el.disabled || el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    if (el.localName === 'select') found.push(measure(el, el.selectedOptions[0]?.textContent ?? '', style.color));
    else if (el.value) found.push(measure(el, el.type === 'password' ? '(masked value)' : el.value, style.color));
    else if (el.placeholder) found.push(measure(el, el.placeholder, getComputedStyle(el, '::placeholder').color));
  }
  return found;
}

// The measured texts that fall short, one line each.
export function shortfalls(measured) {
  return measured
    .filter((m) => m.ratio < m.needed)
    .map((m) => `${m.ratio.toFixed(2)}:1, needs ${m.needed}: ${m.where} "${m.text.slice(0, 48)}" ${m.colour}`);
}

// A caption line's label against the first line of its text: the vertical extent of the label's text and of the
// first line, and both baselines, and how many lines the text has. A baseline is the top of the text's first
// fragment plus its font's ascent, read from a probe: an empty inline block sits on the baseline.
export function labelAndFirstLine(line) {
  const [label, text] = line.children;
  const fragments = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...range.getClientRects()];
  };
  const ascent = (el) => {
    const style = getComputedStyle(el);
    const probe = document.createElement('div');
    for (const p of ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle']) probe.style[p] = style[p];
    Object.assign(probe.style, { position: 'absolute', top: '0', lineHeight: 'normal' });
    const foot = document.createElement('span');
    foot.style.cssText = 'display: inline-block; width: 0; height: 0';
    probe.append('x', foot);
    document.body.append(probe);
    const result = foot.getBoundingClientRect().bottom - fragments(probe)[0].top;
    probe.remove();
    return result;
  };
  const first = (el) => {
    const { top, bottom } = fragments(el)[0];
    return { top, bottom, baseline: top + ascent(el) };
  };
  const lines = new Set(fragments(text).map((r) => Math.round(r.top))).size;
  return { label: first(label), firstLine: first(text), lines };
}
