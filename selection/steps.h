// The steps of WybierzTaFirme, one function each, grouped by the file that defines them.
// Internal to the selection library; the order and protection of the steps are fixed by the
// step table in wybierz_ta_firme.cc.
#pragma once

#include "firma/selection/selection.h"

namespace fl::selection {

// company_row.cc: the company record of the accounting year.
void AppendRowOfYear(Selection& s);
void UpdateCompanyStructure(Selection& s);
void OpenCompanyTable(Selection& s);

// general_settings.cc: the company record to general settings.
void NamesMonthAndVat(Selection& s);
void WarehouseManagementFlag(Selection& s);
void GeneralSettings(Selection& s);
void QuarterlyVatArrays(Selection& s);
void QuarterlyLumpSumArray(Selection& s);
void PrecisionNumberingAndPrint(Selection& s);
void SalesPriceNames(Selection& s);
void CashMethodMonths(Selection& s);

// company_attributes.cc: the company record to attributes of the company object.
void InvoicingPrintingNumbering(Selection& s);
void LedgerPostingContact(Selection& s);
void IdentificationCashMethodVat(Selection& s);
void PrintingPostingReportingPayroll(Selection& s);
void DeductionSettlementAccounts(Selection& s);

// side_tables.cc: side tables read during the selection.
void DefaultInvoiceRemark(Selection& s);
void Registers(Selection& s);
void LabelPrinterFlag(Selection& s);
void RememberTable(Selection& s);
void CompanyAccountListed(Selection& s);
void SelectRememberedTable(Selection& s);
void ExemptSalesDecision(Selection& s);

// coefficients_partners.cc: VAT coefficients, partners and the default warehouse.
void SelectCompanyTableAgain(Selection& s);
void CoefficientMigration(Selection& s);
void CoefficientsToCompany(Selection& s);
void CloseCompanyTablePartnersAndRates(Selection& s);
void DefaultWarehouse(Selection& s);

// warehouse_counterparties.cc: warehouse-usage check and the special counterparties.
void WarehouseCheckAndCounterparties(Selection& s);

}  // namespace fl::selection
