// The login screen, the account box and signing out.

function showLogin(message, kind) {
  state.inApp = false;
  $('boot').hidden = true;
  $('app').hidden = true;
  $('login').hidden = false;
  setLoginMessage(message || '', kind || 'error');
  setLoginBusy(null);
  const email = $('login-email');
  if (!email.value) email.focus(); else $('login-password').focus();
}

function setLoginMessage(text, kind) {
  const m = $('login-message');
  m.textContent = text;
  m.dataset.kind = kind || 'error';
}

const LOGIN_BUTTONS = ['login-signin', 'login-signup', 'login-google', 'login-forgot'];
function setLoginBusy(which) {
  for (const id of LOGIN_BUTTONS) {
    const b = $(id);
    b.disabled = which !== null;
    b.classList.toggle('busy', which === id);
  }
  $('login-email').disabled = which !== null;
  $('login-password').disabled = which !== null;
}

function loginFields() {
  return { email: $('login-email').value.trim(), password: $('login-password').value };
}

function handleAuthResult(r) {
  if (r && r.user) {
    $('login-password').value = '';
    enterApp(r.user);
    return;
  }
  setLoginBusy(null);
  if (r && r.needsConfirm) {
    setLoginMessage('Check your inbox to confirm your account, then sign in.', 'info');
  } else {
    setLoginMessage((r && r.error) || 'Sign-in failed. Try again.', 'error');
  }
}

async function authCall(button, command, args, pending) {
  setLoginBusy(button);
  setLoginMessage(pending || '', 'info');
  try {
    handleAuthResult(await invoke(command, args));
  } catch (e) {
    setLoginBusy(null);
    setLoginMessage(errorText(e), 'error');
    toastFailure(e);
  }
}

function wireLogin() {
  $('login-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const { email, password } = loginFields();
    if (!email || !password) { setLoginMessage('Enter your email and password.', 'error'); return; }
    authCall('login-signin', 'auth_sign_in', { email, password }, 'Signing in…');
  });
  $('login-signup').addEventListener('click', () => {
    const { email, password } = loginFields();
    if (!email || !password) {
      setLoginMessage('Enter an email and a password for your new account.', 'error');
      return;
    }
    authCall('login-signup', 'auth_sign_up', { email, password }, 'Creating your account…');
  });
  $('login-google').addEventListener('click', () => {
    authCall('login-google', 'auth_google', {}, 'Finish signing in with Google in your browser…');
  });
  $('login-forgot').addEventListener('click', async () => {
    const { email } = loginFields();
    if (!email) {
      setLoginMessage('Enter your email first, then choose “Forgot password?”.', 'error');
      $('login-email').focus();
      return;
    }
    setLoginBusy('login-forgot');
    setLoginMessage('', 'info');
    try {
      const r = await invoke('auth_reset_password', { email });
      if (r && r.error) setLoginMessage(r.error, 'error');
      else setLoginMessage(`We sent a password reset link to ${email}.`, 'info');
    } catch (e) {
      setLoginMessage(errorText(e), 'error');
      toastFailure(e);
    }
    setLoginBusy(null);
  });
}

function renderAccount() {
  const box = $('account');
  const user = state.user;
  box.hidden = !user;
  if (!user) return;
  $('account-name').textContent = user.name || user.email || 'Signed in';
  $('account-email').textContent = user.email && user.email !== user.name ? user.email : '';
  const avatar = $('account-avatar');
  avatar.replaceChildren();
  const initials = (user.name || user.email || '?').trim().split(/\s+/).slice(0, 2)
    .map((w) => w[0]).join('').toUpperCase();
  avatar.textContent = initials;
  if (user.avatar) {
    const img = el('img');
    img.alt = '';
    img.referrerPolicy = 'no-referrer';
    img.addEventListener('load', () => { avatar.textContent = ''; avatar.append(img); });
    img.src = user.avatar;
  }
}

async function signOut() {
  const button = $('sign-out');
  button.disabled = true;
  // Nothing keeps capturing behind the login screen; a running recording is saved first.
  if (state.recording) await finishRecording();
  if (state.bufferOn) await setBuffer(false);
  try { await invoke('auth_sign_out'); } catch (e) { toastFailure(e); }
  button.disabled = false;
  state.user = null;
  renderAccount();
  if (state.authConfigured) showLogin('', 'info');
}
