// The login page: posts the form to the login action and opens the main page.
const loginForm = document.getElementById('login');
loginForm.addEventListener('submit', async (event) => {
  event.preventDefault();
  const message = document.getElementById('message');
  let code = '';
  try {
    const reply = await fetch('/action/login', {
      method: 'POST',
      headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: new URLSearchParams(new FormData(loginForm)),
    });
    if (reply.status === 429)
      code = 'too many failed logins, try again in ' + reply.headers.get('Retry-After') + ' s';
    else
      code = reply.ok ? (await reply.json()).code : 'HTTP ' + reply.status;
  } catch (e) {
    code = 'no connection';
  }
  if (code === 'S0000')
    location.href = '/main.html';
  else
    message.textContent = code === 'S0501' ? 'Wrong user name or password' : 'Login failed: ' + code;
});
