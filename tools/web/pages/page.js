// page.js — runs one program in its page: loads its file system (files.js) and the program
// (PROGRAM.js), shows its exit status and its Log.txt, and offers to run it again.
'use strict';

(() => {
  const program = document.currentScript.dataset.program;
  const canvas = document.getElementById('canvas');
  const status = document.getElementById('status');
  const log = document.getElementById('log');
  const download = document.getElementById('download');
  const again = document.getElementById('again');
  const reasons = [];  // what the program wrote to standard error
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
      status.textContent = `${program} is running.`;
    },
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
