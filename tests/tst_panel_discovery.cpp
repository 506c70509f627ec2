// The discovery responder on loopback: the reply byte for byte, requests that
// get none, and the restart after each datagram.
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include "panel/Client.h"
#include "panel/Discovery.h"
#include "support/FakePanel.h"

using namespace Qt::StringLiterals;

namespace {

const QByteArray Request = "Clipsal Media Player Control Server Identification Request"_ba;

} // namespace

class TestPanelDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void reply_data();
    void reply();
    void noReply_data();
    void noReply();
    void oneRestartForSeveralDatagrams();
    void stoppedServiceDoesNotAnswer();
    void replyAddress();

private:
    // Sends one datagram to the service from m_asker.
    void Ask(const QByteArray &bytes);
    // Waits for the next datagram to m_asker; invalid on time-out.
    QNetworkDatagram NextReply(int timeoutMs = 5000);
    TDiscoveryResponder *Responder() const;

    std::unique_ptr<TClient> m_client;
    std::unique_ptr<QUdpSocket> m_asker;
};

void TestPanelDiscovery::init()
{
    m_client = StartedPanelService();
    QVERIFY(m_client);
    m_client->SetServerName("SlimServer"_ba);
    m_asker = std::make_unique<QUdpSocket>();
    QVERIFY(m_asker->bind(QHostAddress::LocalHost, 0));
    QVERIFY(Responder());
}

void TestPanelDiscovery::cleanup()
{
    m_asker.reset();
    m_client.reset();
}

TDiscoveryResponder *TestPanelDiscovery::Responder() const
{
    return m_client->findChild<TDiscoveryResponder *>();
}

void TestPanelDiscovery::Ask(const QByteArray &bytes)
{
    QCOMPARE(m_asker->writeDatagram(bytes, QHostAddress::LocalHost, m_client->Port()),
            qint64(bytes.size()));
}

QNetworkDatagram TestPanelDiscovery::NextReply(int timeoutMs)
{
    if (!m_asker->hasPendingDatagrams()) {
        QSignalSpy spy(m_asker.get(), &QIODevice::readyRead);
        if (!spy.wait(timeoutMs) && !m_asker->hasPendingDatagrams())
            return {};
    }
    return m_asker->receiveDatagram();
}

void TestPanelDiscovery::reply_data()
{
    QTest::addColumn<QByteArray>("serverName");
    QTest::newRow("window's name") << "SlimServer"_ba;
    QTest::newRow("empty name ends in two colons") << QByteArray();
}

void TestPanelDiscovery::reply()
{
    QFETCH(QByteArray, serverName);
    m_client->SetServerName(serverName);

    QCOMPARE(Request.size(), 58);
    Ask(Request);
    const QNetworkDatagram reply = NextReply();
    QVERIFY(reply.isValid());
    QCOMPARE(reply.data(),
            "Clipsal Media Server:127.0.0.1:"_ba + QByteArray::number(m_client->Port()) + ':'
                    + serverName + ':');
    QCOMPARE(reply.senderPort(), int(m_client->Port())); // from the service's port
    QVERIFY(!m_asker->hasPendingDatagrams());
}

void TestPanelDiscovery::noReply_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("followed by CR LF") << Request + "\r\n"_ba;
    QTest::newRow("followed by a zero byte") << Request + '\0';
    QTest::newRow("other letter case") << Request.toLower();
    QTest::newRow("leading blank") << ' ' + Request;
    QTest::newRow("empty") << QByteArray();
}

void TestPanelDiscovery::noReply()
{
    QFETCH(QByteArray, datagram);

    QSignalSpy restarts(Responder(), &TDiscoveryResponder::Restarted);
    Ask(datagram);
    // No reply, but the restart still comes.
    QVERIFY(restarts.wait());
    QCOMPARE(restarts.size(), 1);
    QVERIFY(!m_asker->hasPendingDatagrams());

    // Open again after the restart: a proper request is answered, and it is the
    // only datagram that came back.
    Ask(Request);
    const QNetworkDatagram reply = NextReply();
    QVERIFY(reply.data().startsWith("Clipsal Media Server:127.0.0.1:"_ba));
    QVERIFY(!m_asker->hasPendingDatagrams());
}

void TestPanelDiscovery::oneRestartForSeveralDatagrams()
{
    auto *timer = Responder()->findChild<QTimer *>(QStringLiteral("DiscoveryTimer"));
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 50);
    QVERIFY(timer->isSingleShot());
    QVERIFY(!timer->isActive());

    QSignalSpy restarts(Responder(), &TDiscoveryResponder::Restarted);
    Ask(Request);
    QVERIFY(NextReply().isValid());
    QVERIFY(timer->isActive());
    Ask("x"_ba);
    Ask("y"_ba);
    QVERIFY(restarts.wait());
    QVERIFY(!restarts.wait(300)); // the later datagrams did not arm it again
    QCOMPARE(restarts.size(), 1);
    QVERIFY(!timer->isActive());
}

void TestPanelDiscovery::stoppedServiceDoesNotAnswer()
{
    QSignalSpy restarts(Responder(), &TDiscoveryResponder::Restarted);
    Ask(Request);
    QVERIFY(NextReply().isValid());
    // A restart is due in 50 ms; stopping the service drops it.
    m_client->StopService();
    QVERIFY(!Responder()->IsOpen());
    QVERIFY(!restarts.wait(200));
    QVERIFY(!Responder()->IsOpen());
    Ask(Request);
    QVERIFY(!NextReply(300).isValid());

    m_client->StartService();
    Ask(Request);
    QVERIFY(NextReply().isValid());
}

void TestPanelDiscovery::replyAddress()
{
    // A request sent to a unicast address names that address; a broadcast names
    // the first IPv4 address of the interface it came in on.
    QNetworkDatagram unicast("x"_ba);
    unicast.setDestination(QHostAddress(QStringLiteral("127.0.0.1")), 1);
    QCOMPARE(ReplyAddressFor(unicast), QHostAddress(QStringLiteral("127.0.0.1")));

    QNetworkDatagram mapped("x"_ba);
    mapped.setDestination(QHostAddress(QStringLiteral("::ffff:127.0.0.1")), 1);
    QCOMPARE(ReplyAddressFor(mapped), QHostAddress(QStringLiteral("127.0.0.1")));

    QCOMPARE(TDiscoveryResponder::Reply(
                     QHostAddress(QStringLiteral("10.1.2.3")), 20030, "SlimServer"_ba),
            "Clipsal Media Server:10.1.2.3:20030:SlimServer:"_ba);
}

QTEST_GUILESS_MAIN(TestPanelDiscovery)
#include "tst_panel_discovery.moc"
