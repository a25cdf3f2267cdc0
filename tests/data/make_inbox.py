#!/usr/bin/env python3
# Run: python3 tests/data/make_inbox.py tests/data/inbox
# Writes tests/data/inbox/: documents of the shapes real inboxes carry, with invented parties.
import os, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
NS = ('xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" '
      'xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2"')
def party(role, vkn, name, scheme="VKN"):
    return (f'<cac:{role}><cac:Party><cac:PartyIdentification><cbc:ID schemeID="{scheme}">{vkn}</cbc:ID>'
            f'</cac:PartyIdentification><cac:PartyName><cbc:Name>{name}</cbc:Name></cac:PartyName>'
            f'<cac:PartyTaxScheme><cac:TaxScheme><cbc:Name>Merkez</cbc:Name></cac:TaxScheme></cac:PartyTaxScheme>'
            f'</cac:Party></cac:{role}>')
def amt(tag, v, cur="TRY"): return f'<cbc:{tag} currencyID="{cur}">{v}</cbc:{tag}>'
def sub(code, name, base, pct, tax, extra=""):
    b = amt("TaxableAmount", base) if base is not None else ""
    p = f'<cbc:Percent>{pct}</cbc:Percent>' if pct is not None else ""
    return (f'<cac:TaxSubtotal>{b}{amt("TaxAmount", tax)}{p}{extra}<cac:TaxCategory><cac:TaxScheme>'
            f'<cbc:Name>{name}</cbc:Name><cbc:TaxTypeCode>{code}</cbc:TaxTypeCode></cac:TaxScheme>'
            f'</cac:TaxCategory></cac:TaxSubtotal>')
def taxtotal(total, subs, tag="TaxTotal"): return f'<cac:{tag}>{amt("TaxAmount", total)}{"".join(subs)}</cac:{tag}>'
def line(i, qty, price, amount, allowance=None, pct="20", root="Invoice", unit="C62", name=None):
    q = "InvoicedQuantity" if root == "Invoice" else "CreditedQuantity"
    a = ""
    if allowance:
        a = f'<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>{amt("Amount", allowance)}</cac:AllowanceCharge>'
    tag = "InvoiceLine" if root == "Invoice" else "CreditNoteLine"
    return (f'<cac:{tag}><cbc:ID>{i}</cbc:ID><cbc:{q} unitCode="{unit}">{qty}</cbc:{q}>'
            f'{amt("LineExtensionAmount", amount)}{a}<cac:Item><cbc:Name>{name or "Kalem " + str(i)}</cbc:Name></cac:Item>'
            f'<cac:Price>{amt("PriceAmount", price)}</cac:Price></cac:{tag}>')
serial = [100]
def doc(name, comment, *, root="Invoice", profile="TEMELFATURA", type_="SATIS", number=None,
        uuid=None, head="", supplier=None, customer=None, after_parties="",
        taxes="", totals, lines):
    serial[0] += 1
    import hashlib
    h = hashlib.sha1(name.encode()).hexdigest()
    uuid = uuid or f"{h[:8]}-{h[8:12]}-4{h[13:16]}-8{h[17:20]}-{h[20:32]}"
    number = number or f"ABC2026000000{serial[0]:03d}"
    rns = f"urn:oasis:names:specification:ubl:schema:xsd:{root}-2"
    typetag = "InvoiceTypeCode" if root == "Invoice" else "CreditNoteTypeCode"
    supplier = supplier or party("AccountingSupplierParty", "1234567890", "Deneme Gıda Ltd. Şti.")
    customer = customer or party("AccountingCustomerParty", "9876543217", "Örnek Bakkaliye A.Ş.")
    t = "".join(amt(k, v) for k, v in totals)
    text = (f'<?xml version="1.0" encoding="UTF-8"?>\n<!-- {comment} -->\n<{root} xmlns="{rns}" {NS}>\n'
            f'<cbc:UBLVersionID>2.1</cbc:UBLVersionID><cbc:CustomizationID>TR1.2</cbc:CustomizationID>\n'
            f'<cbc:ProfileID>{profile}</cbc:ProfileID><cbc:ID>{number}</cbc:ID><cbc:UUID>{uuid}</cbc:UUID>\n'
            f'<cbc:IssueDate>2026-11-20</cbc:IssueDate><cbc:{typetag}>{type_}</cbc:{typetag}>\n'
            f'<cbc:DocumentCurrencyCode>TRY</cbc:DocumentCurrencyCode>\n{head}'
            f'{supplier}\n{customer}\n{after_parties}{taxes}\n'
            f'<cac:LegalMonetaryTotal>{t}</cac:LegalMonetaryTotal>\n{"".join(lines)}\n</{root}>\n')
    open(os.path.join(out, name), "w", encoding="utf-8").write(text)

vat = lambda base, tax: taxtotal(tax, [sub("0015", "KDV", base, "20", tax)])
std = [("LineExtensionAmount", "1000.00"), ("TaxExclusiveAmount", "1000.00"),
       ("TaxInclusiveAmount", "1200.00"), ("PayableAmount", "1200.00")]

doc("sound.xml", "A plain sound invoice: no finding.", taxes=vat("1000.00", "200.00"), totals=std,
    lines=[line(1, "10", "100", "1000.00")])
doc("payable-wrong.xml", "What is paid is 100 more than the lines and taxes give: wrong.",
    taxes=vat("1000.00", "200.00"), totals=std[:3] + [("PayableAmount", "1300.00")],
    lines=[line(1, "10", "100", "1000.00")])
doc("fee-outside-lines.xml", "A 25 TRY fee counted in the foot but in no line.",
    taxes=vat("1025.00", "205.00"),
    totals=[("LineExtensionAmount", "1025.00"), ("TaxExclusiveAmount", "1025.00"),
            ("TaxInclusiveAmount", "1230.00"), ("PayableAmount", "1230.00")],
    lines=[line(1, "10", "100", "1000.00")])
doc("line-rounding.xml", "Three lines of many-decimal prices, each rounded its own way: 3 kuruş apart.",
    taxes=vat("300.03", "60.01"),
    totals=[("LineExtensionAmount", "300.03"), ("TaxExclusiveAmount", "300.03"),
            ("TaxInclusiveAmount", "360.04"), ("PayableAmount", "360.04")],
    lines=[line(i, "3", "33.3333", "100.01") for i in (1, 2, 3)])
doc("gross-and-allowance.xml", "The gross in the line, its discount again as the document's allowance.",
    taxes=vat("900.00", "180.00"),
    totals=[("LineExtensionAmount", "1000.00"), ("TaxExclusiveAmount", "900.00"),
            ("TaxInclusiveAmount", "1080.00"), ("AllowanceTotalAmount", "100.00"), ("PayableAmount", "1080.00")],
    lines=[line(1, "10", "100", "1000.00", allowance="100.00")])
wh = taxtotal("100.00", [sub("602", "KDV Tevkifatı", "200.00", "50", "100.00")], "WithholdingTaxTotal")
doc("vat-less-withholding.xml", "TaxTotal/TaxAmount written as the VAT less what is withheld.",
    type_="TEVKIFAT", taxes=taxtotal("100.00", [sub("0015", "KDV", "1000.00", "20", "200.00")]) + wh,
    totals=[("LineExtensionAmount", "1000.00"), ("TaxExclusiveAmount", "1000.00"),
            ("TaxInclusiveAmount", "1200.00"), ("PayableAmount", "1100.00")],
    lines=[line(1, "10", "100", "1000.00")])
doc("withholding-9015.xml", "VAT withheld written the older way: 9015 among the taxes.", type_="TEVKIFAT",
    taxes=taxtotal("300.00", [sub("0015", "KDV", "1000.00", "20", "200.00"),
                              sub("9015", "KDV Tevkifatı", "200.00", "50", "100.00")]),
    totals=[("LineExtensionAmount", "1000.00"), ("TaxExclusiveAmount", "1000.00"),
            ("TaxInclusiveAmount", "1200.00"), ("PayableAmount", "1100.00")],
    lines=[line(1, "10", "100", "1000.00")])
doc("ihrackayitli.xml", "Export-registered: the VAT is shown but not collected; paid tax-exclusive.",
    type_="IHRACKAYITLI", taxes=vat("1000.00", "200.00"),
    totals=[("LineExtensionAmount", "1000.00"), ("TaxExclusiveAmount", "1000.00"),
            ("TaxInclusiveAmount", "1200.00"), ("PayableAmount", "1000.00")],
    lines=[line(1, "10", "100", "1000.00")])
doc("ozelmatrah.xml", "Special base: the lines carry their VAT, the tax is on the margin.",
    type_="OZELMATRAH", taxes=vat("500.00", "100.00"),
    totals=[("LineExtensionAmount", "1100.00"), ("TaxExclusiveAmount", "1100.00"),
            ("TaxInclusiveAmount", "1100.00"), ("PayableAmount", "1100.00")],
    lines=[line(1, "1", "1100", "1100.00")])
doc("fixed-8006.xml", "A telecom's licence fee (8006): Percent 0, a fixed amount.",
    taxes=taxtotal("250.00", [sub("0015", "KDV", "1000.00", "20", "200.00"),
                              sub("8006", "Telsiz Ruhsat Ücreti", "1000.00", "0", "50.00")]),
    totals=[("LineExtensionAmount", "1000.00"), ("TaxExclusiveAmount", "1000.00"),
            ("TaxInclusiveAmount", "1250.00"), ("PayableAmount", "1250.00")],
    lines=[line(1, "10", "100", "1000.00")])
for t in ("SATIS", "KOMISYONCU"):
    doc(f"hks-{t.lower()}.xml", f"HKS with {t}, as the code list allows.", profile="HKS", type_=t,
        taxes=vat("1000.00", "200.00"), totals=std, lines=[line(1, "10", "100", "1000.00")])
doc("many-digits.xml", "A subtotal of 27 digits, exact.",
    taxes=vat("433.333333334000000000000000", "86.67"),
    totals=[("LineExtensionAmount", "433.333333334000000000000000"),
            ("TaxExclusiveAmount", "433.333333334000000000000000"),
            ("TaxInclusiveAmount", "520.00"), ("PayableAmount", "520.00")],
    lines=[line(1, "1", "433.333333334000000000000000", "433.333333334000000000000000")])
doc("iade-without-reference.xml", "A return that names no invoice it returns: wrong.", type_="IADE",
    taxes=vat("1000.00", "200.00"), totals=std, lines=[line(1, "10", "100", "1000.00")])
# e-SMM: a freelancer's receipt; KDV added, income tax (0003) withheld.
doc("esmm.xml", "A freelancer's receipt (e-SMM): VAT added, 20 % income tax withheld.", profile="EARSIVBELGE",
    type_="SERBESTMESLEKMAKBUZU", number="SMM2026000000003",
    supplier=party("AccountingSupplierParty", "10000000146", "Av. Deniz Kaya", "TCKN"),
    taxes=taxtotal("400.00", [sub("0015", "KDV", "1000.00", "20", "200.00"),
                              sub("0003", "GV Stopajı", "1000.00", "20", "200.00")]),
    totals=[("LineExtensionAmount", "1000.00"), ("TaxExclusiveAmount", "1000.00"),
            ("TaxInclusiveAmount", "1200.00"), ("PayableAmount", "1000.00")],
    lines=[line(1, "1", "1000", "1000.00", name="Hukuki danışmanlık")])
# e-MM: a producer's receipt, written by the buyer; income tax (0003) withheld.
doc("emm.xml", "A producer's receipt (e-MM), written by the buyer: 2 % income tax withheld.",
    root="CreditNote", profile="EARSIVBELGE", type_="MUSTAHSILMAKBUZ", number="EMM2026000000009",
    supplier=party("AccountingSupplierParty", "9876543217", "Örnek Bakkaliye A.Ş."),
    customer=party("AccountingCustomerParty", "10000000146", "Hasan Çiftçi", "TCKN"),
    taxes=taxtotal("20.00", [sub("0003", "GV Stopajı", "1000.00", "2", "20.00")]),
    totals=[("LineExtensionAmount", "1000.00"), ("TaxExclusiveAmount", "1000.00"),
            ("TaxInclusiveAmount", "1000.00"), ("PayableAmount", "980.00")],
    lines=[line(1, "500", "2", "1000.00", root="CreditNote", unit="KGM", name="Kuru üzüm")])

# The fields real invoices carry beyond the sums.
fields_head = ('<cbc:Note>Sevk adresine teslim edilecektir.</cbc:Note>\n'
               '<cac:InvoicePeriod><cbc:StartDate>2026-10-01</cbc:StartDate><cbc:EndDate>2026-10-31</cbc:EndDate>'
               '</cac:InvoicePeriod>\n'
               '<cac:OrderReference><cbc:ID>SIP-2026-0042</cbc:ID><cbc:IssueDate>2026-11-02</cbc:IssueDate></cac:OrderReference>\n'
               '<cac:BillingReference><cac:InvoiceDocumentReference><cbc:ID>ABC2026000000055</cbc:ID>'
               '<cbc:IssueDate>2026-11-01</cbc:IssueDate></cac:InvoiceDocumentReference></cac:BillingReference>\n'
               '<cac:DespatchDocumentReference><cbc:ID>IRS2026000000017</cbc:ID><cbc:IssueDate>2026-11-19</cbc:IssueDate>'
               '</cac:DespatchDocumentReference>\n'
               '<cac:AdditionalDocumentReference><cbc:ID>1</cbc:ID><cbc:IssueDate>2026-11-20</cbc:IssueDate>'
               '<cbc:DocumentDescription>İrsaliye yerine geçer</cbc:DocumentDescription></cac:AdditionalDocumentReference>\n'
               '<cac:AdditionalDocumentReference><cbc:ID>logo</cbc:ID><cbc:IssueDate>2026-11-20</cbc:IssueDate>'
               '<cac:Attachment><cbc:EmbeddedDocumentBinaryObject characterSetCode="UTF-8" encodingCode="Base64" '
               'filename="logo.png" mimeCode="image/png">iVBORw0KGgo=</cbc:EmbeddedDocumentBinaryObject></cac:Attachment>'
               '</cac:AdditionalDocumentReference>\n')
buyer = ('<cac:BuyerCustomerParty><cac:Party><cac:PartyIdentification><cbc:ID schemeID="PARTYTYPE">EXPORT</cbc:ID>'
         '</cac:PartyIdentification><cac:PartyName><cbc:Name>Nordwind Handels GmbH</cbc:Name></cac:PartyName>'
         '<cac:PostalAddress><cbc:CityName>Hamburg</cbc:CityName><cac:Country><cbc:Name>Almanya</cbc:Name></cac:Country>'
         '</cac:PostalAddress></cac:Party></cac:BuyerCustomerParty>\n'
         '<cac:PaymentMeans><cbc:PaymentMeansCode>42</cbc:PaymentMeansCode><cbc:PaymentDueDate>2026-12-20</cbc:PaymentDueDate>'
         '<cac:PayeeFinancialAccount><cbc:ID>TR320010009999901234567890</cbc:ID><cbc:CurrencyCode>TRY</cbc:CurrencyCode>'
         '</cac:PayeeFinancialAccount></cac:PaymentMeans>\n'
         '<cac:PaymentTerms><cbc:Note>30 gün vadeli</cbc:Note><cbc:PaymentDueDate>2026-12-20</cbc:PaymentDueDate></cac:PaymentTerms>\n')
doc("fields.xml", "The references, the buyer, the payment and the attachments an invoice carries.",
    head=fields_head, after_parties=buyer, taxes=vat("1000.00", "200.00"), totals=std,
    lines=[line(1, "10", "100", "1000.00")])

# Answers and the tax authority's own.
open(os.path.join(out, "system-response.xml"), "w", encoding="utf-8").write(f'''<?xml version="1.0" encoding="UTF-8"?>
<!-- The tax authority's system answer to an envelope (S_APR: taken). -->
<ApplicationResponse xmlns="urn:oasis:names:specification:ubl:schema:xsd:ApplicationResponse-2" {NS}>
<cbc:UBLVersionID>2.1</cbc:UBLVersionID><cbc:CustomizationID>TR1.2</cbc:CustomizationID>
<cbc:ProfileID>UBL-TR-PROFILE-1</cbc:ProfileID><cbc:ID>SYS2026000000001</cbc:ID>
<cbc:UUID>7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d</cbc:UUID><cbc:IssueDate>2026-11-20</cbc:IssueDate>
<cac:SenderParty><cac:PartyIdentification><cbc:ID schemeID="VKN">1234567890</cbc:ID></cac:PartyIdentification><cac:PartyName><cbc:Name>Sistem</cbc:Name></cac:PartyName></cac:SenderParty>
<cac:ReceiverParty><cac:PartyIdentification><cbc:ID schemeID="VKN">9876543217</cbc:ID></cac:PartyIdentification><cac:PartyName><cbc:Name>Örnek Bakkaliye A.Ş.</cbc:Name></cac:PartyName></cac:ReceiverParty>
<cac:DocumentResponse><cac:Response><cbc:ReferenceID>0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f</cbc:ReferenceID><cbc:ResponseCode>S_APR</cbc:ResponseCode><cbc:Description>Zarf işlendi</cbc:Description></cac:Response>
<cac:DocumentReference><cbc:ID>0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f</cbc:ID><cbc:IssueDate>2026-11-20</cbc:IssueDate></cac:DocumentReference></cac:DocumentResponse>
</ApplicationResponse>
''')
open(os.path.join(out, "receipt-advice.xml"), "w", encoding="utf-8").write(f'''<?xml version="1.0" encoding="UTF-8"?>
<!-- The answer to a delivery note (e-İrsaliye yanıtı): 3 taken, 1 refused. -->
<ReceiptAdvice xmlns="urn:oasis:names:specification:ubl:schema:xsd:ReceiptAdvice-2" {NS}>
<cbc:UBLVersionID>2.1</cbc:UBLVersionID><cbc:CustomizationID>TR1.2.1</cbc:CustomizationID>
<cbc:ProfileID>TEMELIRSALIYE</cbc:ProfileID><cbc:ID>IYA2026000000004</cbc:ID>
<cbc:UUID>5c6d7e8f-9a0b-4c1d-8e2f-3a4b5c6d7e8f</cbc:UUID><cbc:IssueDate>2026-12-04</cbc:IssueDate>
<cbc:ReceiptAdviceTypeCode>SEVK</cbc:ReceiptAdviceTypeCode>
<cac:DespatchDocumentReference><cbc:ID>IRS2026000000017</cbc:ID><cbc:IssueDate>2026-12-03</cbc:IssueDate></cac:DespatchDocumentReference>
<cac:DeliveryCustomerParty><cac:Party><cac:PartyIdentification><cbc:ID schemeID="VKN">9876543217</cbc:ID></cac:PartyIdentification><cac:PartyName><cbc:Name>Örnek Bakkaliye A.Ş.</cbc:Name></cac:PartyName></cac:Party></cac:DeliveryCustomerParty>
<cac:DespatchSupplierParty><cac:Party><cac:PartyIdentification><cbc:ID schemeID="VKN">1234567890</cbc:ID></cac:PartyIdentification><cac:PartyName><cbc:Name>Deneme Gıda Ltd. Şti.</cbc:Name></cac:PartyName></cac:Party></cac:DespatchSupplierParty>
<cac:Shipment><cbc:ID>1</cbc:ID></cac:Shipment>
<cac:ReceiptLine><cbc:ID>1</cbc:ID><cbc:ReceivedQuantity unitCode="C62">3</cbc:ReceivedQuantity><cbc:RejectedQuantity unitCode="C62">1</cbc:RejectedQuantity><cbc:RejectReason>Kutu hasarlı</cbc:RejectReason><cac:Item><cbc:Name>Yedekleme diski 2 TB</cbc:Name></cac:Item></cac:ReceiptLine>
</ReceiptAdvice>
''')
