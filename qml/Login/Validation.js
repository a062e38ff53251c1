.pragma library

// The e-mail check the sign-in and registration pages share (the password
// checks are in Controls/PasswordValidation.js).

// The whole text: a local part of letters (Latin, Cyrillic а-я and А-Я),
// digits and . _ % + -; the at sign; a domain of those letters, digits, . and
// -; any one character; then 2 to 255 letters.
var emailPattern = /^[A-Za-zа-яА-Я0-9._%+-]+@[A-Za-zа-яА-Я0-9.-]+.[A-Za-zа-яА-Я]{2,255}$/

function isEmail(text) {
    return emailPattern.test(text)
}
