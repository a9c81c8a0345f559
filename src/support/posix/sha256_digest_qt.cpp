#include "support/sha256_digest.h"

#include <QCryptographicHash>

namespace velno {

struct Sha256Digest::State {
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256Digest::Sha256Digest() : state_(std::make_unique<State>()) {}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::add(const char* data, std::size_t size) {
    state_->hash.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
}

std::string Sha256Digest::hex() { return state_->hash.result().toHex().toStdString(); }

}  // namespace velno
