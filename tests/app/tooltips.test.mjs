// The tooltips of the page's controls (their titles, shown by the system),
// in the real window on the virtual display.

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launch, removeHome, ROOT } from '../support/app.mjs';
import { started, UI_WAIT } from '../support/page.mjs';
import { waitFor } from '../support/wait.mjs';

const INPUT_TOOL = process.env.VELUNE_INPUT_TOOL || join(ROOT, 'build/automation/tests/host/velune_x11_input');
const TITLE = 'Velune · diario de sueños';

// The tooltips up on the screen for the window, as "WxH+X+Y".
const tooltips = () => execFileSync(INPUT_TOOL, [TITLE, 'tooltips']).toString().split('\n').filter((l) => l && l !== 'end');

let app;
let driver;
before(async () => { app = await launch(); driver = app.driver; await started(driver); });
after(async () => { await app.quit(); removeHome(app.dirs); });

async function resize(width, height) {
  await driver.manage().window().setRect({ width, height });
  await driver.wait(async () => (await driver.executeScript('return [innerWidth, innerHeight].join()')) === `${width},${height}`, UI_WAIT,
    `the window did not take ${width} × ${height}`);
}

describe('tooltips', () => {
  it('never stay behind after the window changes size', async () => {
    // [the size it came up at, the control pointed at, the size after]: each
    // control moves away from the pointer, which is then over no title.
    const cases = [
      [[1200, 750], '.tnav-btn[data-screen="ensenanzas"]', [850, 650]],
      [[850, 650], '#topbar-profile-btn', [1000, 700]],
    ];
    for (const [[w, h], css, [w2, h2]] of cases) {
      await resize(w, h);
      // Away from every title first, so that the next one comes up afresh.
      await driver.actions().move({ x: 600, y: 400 }).perform();
      await waitFor(() => tooltips().length === 0, UI_WAIT, 'a tooltip was up before the control was pointed at');
      const control = await driver.findElement({ css });
      const { x, y, width, height } = await control.getRect();
      await driver.actions().move({ origin: control }).perform();
      await waitFor(() => tooltips().length === 1, UI_WAIT, `no tooltip came up over ${css}`);
      await resize(w2, h2);
      const under = await driver.executeScript('return document.elementFromPoint(arguments[0], arguments[1])?.closest("[title]")?.title ?? null',
        Math.round(x + width / 2), Math.round(y + height / 2));
      assert.equal(under, null, 'the pointer should be left over no title');
      await waitFor(() => tooltips().length === 0, UI_WAIT, `the tooltip of ${css} stayed after the window went to ${w2} × ${h2}`);
    }
    await resize(1200, 750);
  });
});
