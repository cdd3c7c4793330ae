#pragma once
// enc_main: the "enc" command's main routine over memory input, cut down to
// decryption. Options: -<cipher> (any name EVP_get_cipherbyname knows), -d,
// -a (Base64 input), -A (Base64 on one line), -in <the data itself>,
// -pass pass:<text>, -out <file>. Salt from the input ("Salted__" header),
// key and IV by EVP_BytesToKey with MD5 and count 1. Messages go to standard
// error. 0 on success, 1 on failure. Internal.
namespace zelk {
namespace zelkcrypt {

int enc_main(int argc, char** argv);

}  // namespace zelkcrypt
}  // namespace zelk
