// Toasts: the stack of short messages in the corner; a rejected call ends up here.

const TOAST_LIMIT = 5;

// The page gives the stack a strip of its own at the bottom, so a toast never covers a control
// nor takes its click.
new ResizeObserver(() => {
  const box = $('toasts');
  const space = box.childElementCount ? Math.ceil(box.getBoundingClientRect().height) + 30 : 0;
  document.documentElement.style.setProperty('--toast-space', `${space}px`);
}).observe($('toasts'));
function toast(message, kind, extra) {
  const opts = extra || {};
  const isError = kind === 'error';
  const node = el('div', `toast ${isError ? 'error' : 'info'}`);
  node.dataset.kind = isError ? 'error' : 'info';
  node.setAttribute('role', isError ? 'alert' : 'status');
  if (opts.thumb) {
    const img = el('img', 'toast-thumb');
    img.alt = '';
    img.src = opts.thumb;
    img.addEventListener('error', () => img.remove());
    node.append(img);
  } else {
    node.append(el('i', 'toast-mark'));
  }
  const body = el('div', 'toast-body');
  body.append(el('div', 'toast-message', message));
  if (opts.detail) body.append(el('div', 'toast-detail', opts.detail));
  node.append(body);
  const close = el('button', 'toast-close');
  close.type = 'button';
  close.setAttribute('aria-label', 'Dismiss');
  close.append(icon('close'));
  node.append(close);

  let timer = null;
  const dismiss = () => {
    clearTimeout(timer);
    node.classList.add('leaving');
    setTimeout(() => node.remove(), 180);
  };
  const arm = () => { timer = setTimeout(dismiss, isError ? 8000 : 5000); };
  close.addEventListener('click', (e) => { e.stopPropagation(); dismiss(); });
  node.addEventListener('mouseenter', () => clearTimeout(timer));
  node.addEventListener('mouseleave', arm);
  if (opts.onClick) {
    node.classList.add('clickable');
    node.addEventListener('click', () => { opts.onClick(); dismiss(); });
  }
  const box = $('toasts');
  box.append(node);
  while (box.children.length > TOAST_LIMIT) box.firstElementChild.remove();
  arm();
}

function toastFailure(e, prefix) {
  const text = errorText(e);
  toast(prefix ? `${prefix}: ${text}` : text, 'error');
}
