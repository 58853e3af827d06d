// page.js — runs one program in its page: loads its file system (files.js) and the program
// (PROGRAM.js), fits the canvas to the page, gives the keys the program reads as buttons, reads
// out the text on show, says when the program is paused, shows its exit status and its Log.txt,
// and offers to run it again.
'use strict';

(() => {
  const program = document.currentScript.dataset.program;
  const canvas = document.getElementById('canvas');
  const stage = document.getElementById('stage');
  const controls = document.getElementById('controls');
  const fullScreen = document.getElementById('full-screen');
  const status = document.getElementById('status');
  const textBox = document.getElementById('text');
  const log = document.getElementById('log');
  const download = document.getElementById('download');
  const again = document.getElementById('again');
  const reasons = [];  // what the program wrote to standard error
  let running = false;
  let ended = false;

  again.addEventListener('click', () => location.reload());

  let shownSize = -1;
  function showLog() {
    let text = '';
    try {
      // Read again only when it has grown, or is written afresh.
      const size = window.Module.FS.stat('/Log.txt').size;
      if (size === shownSize) {
        return;
      }
      text = window.Module.FS.readFile('/Log.txt', {encoding: 'utf8'});
      shownSize = size;
    } catch (e) {
      return;  // not written (yet)
    }
    log.textContent = text;
    if (download.href) {
      URL.revokeObjectURL(download.href);
    }
    download.href = URL.createObjectURL(new Blob([text], {type: 'text/plain;charset=utf-8'}));
    download.hidden = false;
  }

  // status is the process's exit status, 0 to 255 (a program's -1 is 255).
  function finish(code, reason) {
    if (ended) {
      return;
    }
    ended = true;
    const exitStatus = code & 255;
    document.body.dataset.exitStatus = String(exitStatus);
    const why = reason || reasons.join('\n');
    status.textContent = `${program} ended with exit status ${exitStatus}` + (why ? `: ${why}` : '.');
    again.hidden = false;
    if (window.Module && window.Module.FS) {
      showLog();
    }
  }

  // The element in full screen, with or without the prefix older Safari has.
  const fullScreenElement = () => document.fullscreenElement || document.webkitFullscreenElement || null;

  // The canvas as large as its room allows, 4:3: the page's width, at most 640 CSS pixels, or in
  // full screen the screen above the buttons. Where it costs at most a quarter of that, a whole
  // number of device pixels a frame pixel, so that every frame pixel is as wide as the next.
  function fitCanvas() {
    if (!canvas) {
      return;
    }
    const ratio = window.devicePixelRatio || 1;
    const full = fullScreenElement() === stage;
    const room = full ? Math.min(stage.clientWidth, (stage.clientHeight - controls.offsetHeight) * 4 / 3)
      : Math.min(stage.clientWidth, canvas.width);
    let width = Math.max(room, 1);
    const whole = Math.floor(width * ratio / canvas.width + 1e-9) * canvas.width / ratio;
    if (whole >= width * 0.75) {
      width = whole;
    }
    canvas.style.width = `${width}px`;
    canvas.style.height = `${width * canvas.height / canvas.width}px`;
  }
  fitCanvas();
  window.addEventListener('resize', fitCanvas);
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(fitCanvas).observe(stage);
  }

  // Running or paused: the kit pauses the program while the canvas has not the focus, the tab is
  // hidden or the browser's window is in the background. Said a moment later, so that a focus
  // that goes and comes back at once (a key button pressed) says nothing.
  let windowFocused = true;
  let stateTimer = 0;
  function showState() {
    clearTimeout(stateTimer);
    stateTimer = setTimeout(() => {
      if (!running || ended) {
        return;
      }
      const paused = document.hidden || !windowFocused || document.activeElement !== canvas;
      const text = paused ? 'Paused: click or tap the picture to go on.' : `${program} is running.`;
      if (status.textContent !== text) {
        status.textContent = text;
      }
    }, 0);
  }
  window.addEventListener('blur', () => {
    windowFocused = false;
    showState();
  });
  window.addEventListener('focus', () => {
    windowFocused = true;
    showState();
  });
  document.addEventListener('visibilitychange', showState);
  if (canvas) {
    canvas.addEventListener('focus', showState);
    canvas.addEventListener('blur', showState);
    // A tap gives the canvas the focus too (SDL keeps a touch's own clicks from it).
    canvas.addEventListener('pointerdown', () => canvas.focus({preventScroll: true}));
  }

  // The key buttons: each holds its key (a DirectInput code) for as long as it is pressed. The
  // kit counts a press until it has read the keys once, so a short tap is seen too. A pointer's
  // press leaves the focus on the canvas, and a press from the keyboard gives it back: a paused
  // program goes on. (Tab still moves through the buttons.)
  const press = (code) => window.Module && window.Module.kitPressKey && window.Module.kitPressKey(code);
  const release = (code) => window.Module && window.Module.kitReleaseKey && window.Module.kitReleaseKey(code);
  const giveBackFocus = () => canvas && canvas.focus({preventScroll: true});
  for (const button of document.querySelectorAll('#controls button.key')) {
    const code = Number(button.dataset.code);
    const pointers = new Set();
    button.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      button.setPointerCapture(event.pointerId);
      pointers.add(event.pointerId);
      giveBackFocus();
      press(code);
      button.classList.add('down');
    });
    const up = (event) => {
      if (pointers.delete(event.pointerId) && pointers.size === 0) {
        release(code);
        button.classList.remove('down');
      }
    };
    button.addEventListener('pointerup', up);
    button.addEventListener('pointercancel', up);
    button.addEventListener('lostpointercapture', up);
    button.addEventListener('mousedown', (event) => event.preventDefault());
    button.addEventListener('contextmenu', (event) => event.preventDefault());
    // Pressed from the keyboard or by a screen reader, with no pointer: a tap.
    button.addEventListener('click', (event) => {
      if (event.detail === 0) {
        giveBackFocus();
        press(code);
        release(code);
      }
    });
  }

  // Full screen, where the browser has it: the stage, the frame centred on black.
  if ((document.fullscreenEnabled || document.webkitFullscreenEnabled) && stage) {
    fullScreen.hidden = false;
    fullScreen.addEventListener('click', async () => {
      try {
        if (fullScreenElement()) {
          await (document.exitFullscreen || document.webkitExitFullscreen).call(document);
        } else {
          await (stage.requestFullscreen || stage.webkitRequestFullscreen).call(stage);
        }
      } catch (e) {
        console.error(`full screen: ${e}`);
      }
      giveBackFocus();
    });
    const changed = () => {
      fullScreen.textContent = fullScreenElement() ? 'Leave full screen' : 'Full screen';
      fitCanvas();
    };
    document.addEventListener('fullscreenchange', changed);
    document.addEventListener('webkitfullscreenchange', changed);
  }

  // The text on show, read out: a paragraph a line (a string the program drew), each once it is
  // complete (a line below it has begun), and the last once typing stops. What no longer agrees
  // with the text on show (another message) starts again.
  const decoder = new TextDecoder('shift_jis');
  const kSettleMs = 700;
  let lines = [];
  let settleTimer = 0;
  function tellText(settled) {
    const told = settled ? lines : lines.slice(0, -1);
    const nodes = textBox.children;
    const agrees = Array.prototype.every.call(nodes, (node, i) => i < lines.length &&
      (lines[i] === node.textContent || (i === nodes.length - 1 && lines[i].startsWith(node.textContent))));
    if (!agrees) {
      textBox.replaceChildren();
    }
    told.forEach((line, i) => {
      if (i < nodes.length) {
        if (nodes[i].textContent !== line) {
          nodes[i].textContent = line;
        }
      } else {
        const node = document.createElement('p');
        node.textContent = line;
        textBox.append(node);
      }
    });
  }
  function onText(texts) {
    lines = texts.map((text) => decoder.decode(text.bytes));
    tellText(false);
    clearTimeout(settleTimer);
    settleTimer = setTimeout(() => tellText(true), kSettleMs);
  }

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    finish(255, 'this browser cannot run WebAssembly');
    return;
  }

  window.Module = {
    thisProgram: program,
    canvas: canvas,
    print: (text) => console.log(text),
    printErr: (text) => {
      reasons.push(text);
      console.error(text);
    },
    onRuntimeInitialized: () => {
      running = true;
      status.textContent = `${program} is running.`;
      showState();
    },
    onText: onText,
    onExit: (code) => finish(code),
    onAbort: (what) => finish(255, `the program stopped: ${what}`),
  };
  if (canvas) {
    canvas.focus({preventScroll: true});
  }
  const logTimer = setInterval(() => (ended ? clearInterval(logTimer) : showLog()), 1000);

  // The file system first: the program starts once its files are there.
  for (const source of ['files.js', `${program}.js`]) {
    const script = document.createElement('script');
    script.src = source;
    script.async = false;
    script.addEventListener('error', () => finish(255, `${source} could not be loaded`));
    document.body.appendChild(script);
  }
})();
