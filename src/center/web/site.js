// The account link of the header: the signed-in address, or the login link
// left as it is when nobody is signed in or the account service is absent.
'use strict';
(() => {
  const link = document.getElementById('account-link');
  if (!link) return;
  fetch('/api/auth/me', { credentials: 'same-origin', cache: 'no-store' })
    .then((r) => (r.ok ? r.json() : null))
    .then((me) => {
      const email = me && typeof me.email === 'string' ? me.email : '';
      if (email) link.textContent = email;
    })
    .catch(() => {});
})();
