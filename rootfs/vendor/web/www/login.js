// Posts a form to an action and hands its JSON reply on; the pages' one helper.
async function postAction(action, form) {
  const reply = await fetch('/action/' + action, {
    method: 'POST',
    headers: {'Content-Type': 'application/x-www-form-urlencoded'},
    body: new URLSearchParams(new FormData(form)),
  });
  return reply.ok ? reply.json() : {code: 'HTTP ' + reply.status};
}

const loginForm = document.getElementById('login');
if (loginForm) {
  loginForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    const reply = await postAction('login', loginForm);
    if (reply.code === 'S0000')
      location.href = '/main.html';
    else
      document.getElementById('message').textContent = 'Wrong user name or password';
  });
}

const passwordForm = document.getElementById('password');
if (passwordForm) {
  passwordForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    const reply = await postAction('main/pwdManager', passwordForm);
    if (reply.code === 'S0000')
      location.href = '/login.html';
    else
      document.getElementById('message').textContent = 'The current password is wrong';
  });
}
