#include "mainapp/LinkCredential.h"

#include <QRegularExpression>

namespace tvl::mainapp {

std::optional<LinkCredential> parseLinkSecret(const QString& secret) {
  static const QRegularExpression pattern(
      R"(^(?:([a-z][a-z0-9]{0,15})\.)?([a-z2-9]{8})\.([A-Za-z0-9_-]{43})$)");
  auto m = pattern.match(secret);
  if (!m.hasMatch()) return std::nullopt;
  QByteArray scalar =
      QByteArray::fromBase64(m.captured(3).toLatin1(), QByteArray::Base64UrlEncoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
  if (scalar.size() != 32) return std::nullopt;
  // PKCS#8 around the scalar of a P-256 key; ssh (through OpenSSL) works out the public half.
  static const char kPrefix[] =
      "\x30\x41\x02\x01\x00\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce"
      "\x3d\x03\x01\x07\x04\x27\x30\x25\x02\x01\x01\x04\x20";
  QByteArray der = QByteArray(kPrefix, sizeof kPrefix - 1) + scalar;
  LinkCredential c;
  c.relay = m.captured(1);
  c.password = m.captured(2);
  c.privateKey = "-----BEGIN PRIVATE KEY-----\n" + der.toBase64() + "\n-----END PRIVATE KEY-----\n";
  return c;
}

int grantedPort(const QByteArray& answer) {
  static const QRegularExpression port(R"(^port=(\d{4,5}) )");
  auto m = port.match(QString::fromLatin1(answer.left(256)));
  int p = m.hasMatch() ? m.captured(1).toInt() : 0;
  return p >= 1024 && p <= 65535 ? p : 0;
}

QString sessionCodeFor(const QString& relay, int port, const QString& secret) {
  return (relay.isEmpty() ? QString() : relay + "-") + QString::number(port) + "-" + secret;
}

}  // namespace tvl::mainapp
