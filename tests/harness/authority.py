"""A test certificate authority made with openssl for one session: the
trusted CA whose folder is bind-mounted over /etc/ssl/certs in each run's
namespace, a second CA nobody trusts, and certificates for the content
hosts (and unfit ones: expired, for another name)."""

import os
import shutil
import subprocess
from dataclasses import dataclass, field

BUNDLE = "ca-certificates.crt"


@dataclass
class Pki:
    trusted_store: str  # a hashed folder (and bundle) holding only the test CA
    trusted_cert: str
    trusted_key: str
    untrusted_cert: str  # same names, signed by a CA nobody trusts
    untrusted_key: str
    # Signed by the trusted CA but unfit: "expired", "wrong_name" -> (cert, key)
    faulty: dict = field(default_factory=dict)
    untrusted_ca: str = ""  # the authority of the untrusted certificates (PEM)
    trusted_ca: str = ""  # the test CA itself (PEM)

    def for_plan(self, plan):
        """(certificate, key) that a host answering plan presents."""
        if getattr(plan, "faulty", None):
            return self.faulty[plan.faulty]
        if plan.trusted:
            return self.trusted_cert, self.trusted_key
        return self.untrusted_cert, self.untrusted_key


def make_pki(folder, host_names):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    san = ",".join("DNS:" + name for name in sorted(set(host_names)))
    with open(os.path.join(folder, "server.ext"), "w", encoding="ascii") as stream:
        stream.write("basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=" + san + "\n")
    for authority in ("trusted", "untrusted"):
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-days", "2", "-subj", "/CN=Vellquarn e2e " + authority + " CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                "-keyout", authority + "-ca.key", "-out", authority + "-ca.pem")
        openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-subj", "/CN=" + sorted(host_names)[0],
                "-keyout", authority + ".key", "-out", authority + ".csr")
        openssl("x509", "-req", "-in", authority + ".csr", "-days", "2",
                "-CA", authority + "-ca.pem", "-CAkey", authority + "-ca.key",
                "-CAcreateserial", "-extfile", "server.ext", "-out", authority + ".pem")
    store = os.path.join(folder, "store")
    os.mkdir(store)
    shutil.copy(os.path.join(folder, "trusted-ca.pem"), store)
    openssl("rehash", store)
    # Debian's bundle file too, which curl and other OpenSSL programs read.
    shutil.copy(os.path.join(folder, "trusted-ca.pem"), os.path.join(store, BUNDLE))
    pki = Pki(store, *(os.path.join(folder, name) for name in
                       ("trusted.pem", "trusted.key", "untrusted.pem", "untrusted.key")))
    pki.faulty = make_faulty_certificates(folder, openssl)
    pki.untrusted_ca = os.path.join(folder, "untrusted-ca.pem")
    pki.trusted_ca = os.path.join(folder, "trusted-ca.pem")
    return pki


def make_faulty_certificates(folder, openssl):
    """Certificates from the trusted CA that must still be refused: one that
    expired long ago (x509 -req cannot backdate, `openssl ca` can), one for
    another host name."""
    with open(os.path.join(folder, "other.ext"), "w", encoding="ascii") as stream:
        stream.write("basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=DNS:elsewhere.vellquarn.test\n")
    with open(os.path.join(folder, "ca.cnf"), "w", encoding="ascii") as stream:
        stream.write("[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\n"
                     "serial=serial\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n")
    open(os.path.join(folder, "index.txt"), "w", encoding="ascii").close()
    with open(os.path.join(folder, "serial"), "w", encoding="ascii") as stream:
        stream.write("1000\n")
    openssl("ca", "-batch", "-config", "ca.cnf", "-notext", "-cert", "trusted-ca.pem",
            "-keyfile", "trusted-ca.key", "-in", "trusted.csr", "-out", "expired.pem",
            "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
            "-extfile", "server.ext")
    # Qt 5 also accepts a matching common name: neither may name the hosts.
    openssl("req", "-new", "-key", "trusted.key", "-subj", "/CN=elsewhere.vellquarn.test",
            "-out", "wrong_name.csr")
    openssl("x509", "-req", "-in", "wrong_name.csr", "-days", "2",
            "-CA", "trusted-ca.pem", "-CAkey", "trusted-ca.key",
            "-CAcreateserial", "-extfile", "other.ext", "-out", "wrong_name.pem")
    key = os.path.join(folder, "trusted.key")
    return {name: (os.path.join(folder, name + ".pem"), key) for name in ("expired", "wrong_name")}
