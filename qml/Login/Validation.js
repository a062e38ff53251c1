.pragma library

// The checks the sign-in and registration pages share.

// The whole text: a local part of letters (Latin, Cyrillic а-я and А-Я),
// digits and . _ % + -; the at sign; a domain of those letters, digits, . and
// -; any one character; then 2 to 255 letters.
var emailPattern = /^[A-Za-zа-яА-Я0-9._%+-]+@[A-Za-zа-яА-Я0-9.-]+.[A-Za-zа-яА-Я]{2,255}$/

function isEmail(text) {
    return emailPattern.test(text)
}

function hasEdgeSpace(text) {
    return text.length > 0 && (text.charAt(0) === " " || text.charAt(text.length - 1) === " ")
}

// Eight or more printable ASCII characters, space to tilde.
function isPrintableAscii(text) {
    return /^[ -~]{8,}$/.test(text)
}
